/*
 * Tests UpdatePrompt with a check that blocks until the test lets it answer. Constructing a prompt
 * starts a check on its own thread; the result goes into a channel, a repaint is requested, and
 * the status changes when poll takes the result. Tests therefore release a check, wait for the
 * repaint count and then poll. The hooks and the repaint callback share ownership of their state,
 * so a check thread may outlive the prompt.
 */
#include "ui/update/update_prompt.hpp"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/logging/log_capture.hpp"

namespace tolvane::ui::update {
namespace {

using namespace std::chrono_literals;
using platform::logging::LogCapture;

// Hooks whose checks wait until the test lets them answer, one result each.
class FakeHooks {
 public:
  // Results are handed out in the order given, one for each check, so there must be at least as
  // many as the checks a test releases.
  explicit FakeHooks(std::vector<UpdateCheckResult> results)
      : state_(std::make_shared<State>()) {
    state_->results.assign(results.begin(), results.end());
  }

  [[nodiscard]] UpdateHooks hooks() const {
    // The callback holds its own reference to the state, which keeps the mutex and the queue alive
    // for a thread that is still waiting in it.
    return {.check = std::make_shared<const std::function<UpdateCheckResult()>>([state = state_] {
              std::unique_lock lock(state->mutex);
              ++state->started;
              // Linux thread names take at most 16 bytes with the closing zero, so this buffer
              // holds any of them.
              char name[16] = {};
              pthread_getname_np(pthread_self(), name, sizeof name);
              state->thread_names.emplace_back(name);
              // Wakes wait_started, which waits on the same condition variable.
              state->changed.notify_all();
              // Releases are counted, so one given before the check gets here is not lost. The
              // wait gives up the mutex, which lets the test read the state meanwhile.
              state->changed.wait(lock, [&] { return state->released > 0; });
              --state->released;
              UpdateCheckResult result = state->results.front();
              state->results.pop_front();
              return result;
            }),
            .apply = std::make_shared<const std::function<std::string()>>(
                [] { return std::string("no pending update"); })};
  }

  // Lets one waiting (or the next) check answer.
  void release_one() {
    std::lock_guard lock(state_->mutex);
    ++state_->released;
    // Checks and wait_started share this condition variable, so waking a single waiter could wake
    // the wrong one.
    state_->changed.notify_all();
  }
  // Waits until `count` checks have started.
  [[nodiscard]] bool wait_started(int count) const {
    std::unique_lock lock(state_->mutex);
    // Gives false after ten seconds, so a check that does not start fails the test instead of
    // hanging it.
    return state_->changed.wait_for(lock, 10s, [&] { return state_->started >= count; });
  }
  [[nodiscard]] int started() const {
    std::lock_guard lock(state_->mutex);
    return state_->started;
  }
  [[nodiscard]] std::vector<std::string> thread_names() const {
    std::lock_guard lock(state_->mutex);
    return state_->thread_names;
  }

 private:
  // The mutex guards all the other members, which the test and the check threads both use.
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<UpdateCheckResult> results;
    int started = 0;
    int released = 0;
    std::vector<std::string> thread_names;
  };
  std::shared_ptr<State> state_;
};

// Counts repaint requests; the counter outlives any prompt.
struct Repaints {
  std::shared_ptr<std::atomic<int>> count = std::make_shared<std::atomic<int>>(0);
  [[nodiscard]] RepaintRequest request() const {
    // Copies the shared pointer, so a late call from a check thread still has a counter to add to.
    return [count = count] { count->fetch_add(1); };
  }
  [[nodiscard]] bool wait_for(int expected) const {
    // Adds up the sleeps instead of reading a clock, so the real limit is ten seconds or somewhat
    // more.
    for (auto waited = 0ms; waited < 10s; waited += 2ms) {
      if (count->load() >= expected) return true;
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }
};

TEST(UpdatePrompt, OneCheckThreadAtATimeAndCheckingUntilPolled) {
  FakeHooks fake({{UpdateCheckResult::NoUpdate{}}, {UpdateCheckResult::Failed{"offline"}}});
  const Repaints repaints;
  UpdatePrompt prompt(fake.hooks(), repaints.request());
  EXPECT_EQ(prompt.status(), UpdateStatus{UpdateStatus::Checking{}});
  ASSERT_TRUE(fake.wait_started(1));
  // The constructor's check is still held, so neither call starts another. The poll after them
  // finds no result and leaves the status alone.
  prompt.start_check(repaints.request());
  prompt.start_check(repaints.request());
  prompt.poll();

  fake.release_one();
  ASSERT_TRUE(repaints.wait_for(1));
  // Gives a wrongly started second check time to show up in the counts below.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(fake.started(), 1);
  EXPECT_EQ(repaints.count->load(), 1);
  EXPECT_EQ(fake.thread_names(), std::vector<std::string>{"update-check"});
  // The result waits in the channel until polled, and no new check starts meanwhile.
  prompt.start_check(repaints.request());
  EXPECT_EQ(fake.started(), 1);
  EXPECT_EQ(prompt.status(), UpdateStatus{UpdateStatus::Checking{}});
  prompt.poll();
  EXPECT_EQ(prompt.status(), UpdateStatus{UpdateStatus::UpToDate{}});

  // The result has been polled, so this call does start a check and the status goes back to
  // Checking.
  prompt.start_check(repaints.request());
  EXPECT_EQ(prompt.status(), UpdateStatus{UpdateStatus::Checking{}});
  ASSERT_TRUE(fake.wait_started(2));
  fake.release_one();
  ASSERT_TRUE(repaints.wait_for(2));
  prompt.poll();
  EXPECT_EQ(prompt.status(), UpdateStatus{UpdateStatus::Failed{"offline"}});
}

TEST(UpdatePrompt, PollMapsEachResultToItsStatus) {
  const std::vector<std::pair<UpdateCheckResult, UpdateStatus>> cases = {
      {{UpdateCheckResult::Downloaded{"3.2.3"}}, {UpdateStatus::Ready{"3.2.3"}}},
      {{UpdateCheckResult::NoUpdate{}}, {UpdateStatus::UpToDate{}}},
      {{UpdateCheckResult::NotInstalled{}}, {UpdateStatus::NotInstalled{}}},
      {{UpdateCheckResult::Failed{"HTTP 404 from https://x"}},
       {UpdateStatus::Failed{"HTTP 404 from https://x"}}},
  };
  for (const auto& [result, status] : cases) {
    FakeHooks fake({result});
    const Repaints repaints;
    UpdatePrompt prompt(fake.hooks(), repaints.request());
    // The check thread may not have reached its wait yet; the counted release covers both orders.
    fake.release_one();
    ASSERT_TRUE(repaints.wait_for(1));
    // The repaint has been requested, but the status stays at Checking until the poll.
    EXPECT_EQ(prompt.status(), UpdateStatus{UpdateStatus::Checking{}});
    prompt.poll();
    EXPECT_EQ(prompt.status(), status);
  }
}

TEST(UpdatePrompt, APromptDroppedMidCheckLetsItsThreadFinishUnseen) {
  FakeHooks fake({{UpdateCheckResult::Downloaded{"3.2.3"}}});
  const Repaints repaints;
  {
    UpdatePrompt prompt(fake.hooks(), repaints.request());
    // Makes sure the check is running before the prompt goes. The release comes after the block,
    // so a destructor that waited for the thread would hang here.
    ASSERT_TRUE(fake.wait_started(1));
  }
  fake.release_one();
  // The thread still requests its repaint, although no prompt is left to take the result.
  EXPECT_TRUE(repaints.wait_for(1));
}

TEST(UpdatePrompt, AFailedRestartIsLoggedAndKeepsTheStatus) {
  FakeHooks fake({{UpdateCheckResult::Downloaded{"3.2.3"}}});
  const Repaints repaints;
  UpdatePrompt prompt(fake.hooks(), repaints.request());
  fake.release_one();
  ASSERT_TRUE(repaints.wait_for(1));
  prompt.poll();
  // Created after the check is done, so the captured lines come from the restarts alone.
  const LogCapture log("tolvane_ui::update=trace");
  prompt.apply_and_restart();
  // The first failure does not use up the update: the second call tries again and logs a line of
  // its own, and the status stays Ready.
  prompt.apply_and_restart();
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{
                "ERROR tolvane_ui::update: Failed to apply update: no pending update",
                "ERROR tolvane_ui::update: Failed to apply update: no pending update"}));
  EXPECT_EQ(prompt.status(), UpdateStatus{UpdateStatus::Ready{"3.2.3"}});
}

}  // namespace
}  // namespace tolvane::ui::update
