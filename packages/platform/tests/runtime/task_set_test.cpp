/*
 * Checks how a TaskSet hands back results, reports a failed task and cancels what is left when it
 * is destroyed. The coroutines below finish after a delay, by throwing, or when a oneshot gate
 * opens; the tests spawn them into a set and read them back through join_next. Counters passed by
 * pointer must outlive the tasks, so they are declared outside the set's scope.
 */
#include "platform/runtime/task_set.hpp"

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <stop_token>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/runtime/oneshot.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/testing/test_runtime.hpp"

namespace tolvane::platform::runtime {
namespace {

using namespace std::chrono_literals;

Task<int> after(std::chrono::milliseconds delay, int value, std::atomic<int>* finished) {
  co_await sleep_for(delay);
  // Reached only if the sleep was not cut short, so the counter shows which tasks survived a
  // cancel.
  ++*finished;
  co_return value;
}

Task<int> throwing() {
  co_await sleep_for(1ms);
  throw std::runtime_error("broken");
}

// Finishes once its gate opens, so that the test and not the timers set the finish order.
Task<int> when_released(OneshotReceiver<bool> gate, int value) {
  co_await gate.receive();
  co_return value;
}

TEST(TaskSet, JoinsInFinishOrderThenGivesNone) {
  const auto& runtime = platform::testing::test_runtime();
  auto joined = runtime->block_on([&]() -> Task<std::vector<int>> {
    TaskSet<int> set(*Runtime::current());
    std::vector<OneshotSender<bool>> gates;
    for (const int value : {3, 1, 2}) {
      auto [sender, receiver] = make_oneshot<bool>();
      gates.push_back(std::move(sender));
      set.spawn(when_released(std::move(receiver), value));
    }
    std::vector<int> order;
    // Values 3, 1, 2 wait at gates 0, 1, 2, so opening 1, 2, 0 yields 1, 2, 3. Each task is joined
    // before the next gate opens, which leaves one possible order.
    for (const std::size_t spawned : {1u, 2u, 0u}) {
      gates[spawned].send(true);
      auto result = co_await set.join_next();
      if (result) order.push_back(result->value());
    }
    if (co_await set.join_next()) order.push_back(-1);
    co_return order;
  }());
  ASSERT_TRUE(joined.has_value());
  EXPECT_EQ(*joined, (std::vector<int>{1, 2, 3}));
}

TEST(TaskSet, AThrowingTaskIsATaskErrorAndDroppingTheSetCancelsTheRest) {
  const auto& runtime = platform::testing::test_runtime();
  std::atomic<int> finished{0};
  auto first = runtime->block_on([&]() -> Task<std::expected<int, TaskError>> {
    TaskSet<int> set(*Runtime::current());
    for (int i = 0; i < 5; ++i) set.spawn(after(200ms, i, &finished));
    set.spawn(throwing());
    // The throwing task ends after 1 ms, well before the 200 ms sleepers, so it is joined first;
    // returning then destroys the set with five tasks pending.
    co_return *co_await set.join_next();
  }());
  ASSERT_TRUE(first.has_value());
  ASSERT_FALSE(first->has_value());
  EXPECT_NE(first->error().message.find("broken"), std::string::npos);
  // Sleeps past the 200 ms delay, so that a task that escaped the cancel would have been counted.
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(finished.load(), 0);
}

// A cancel travels through each task's strand; the stop token tells at once.
TEST(TaskSet, ItsStopTokenIsSetTheMomentTheSetIsDropped) {
  const auto& runtime = platform::testing::test_runtime();
  std::atomic<int> finished{0};
  std::stop_token stop;
  {
    TaskSet<int> set(*runtime);
    set.spawn(after(200ms, 0, &finished));
    stop = set.stop_token();
    EXPECT_FALSE(stop.stop_requested());
  }
  EXPECT_TRUE(stop.stop_requested());
}

}  // namespace
}  // namespace tolvane::platform::runtime
