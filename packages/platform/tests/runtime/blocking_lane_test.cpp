/*
 * Drives a BlockingLane, which caps how many blocking jobs run at once and queues the rest, from
 * real runtimes and threads. through_lane sends a numbered job into the lane, where it is held in
 * a Gate until the test raises allowed, so the test decides when a place comes free. The blocking
 * threads write the gate's counters and the test thread polls them with eventually before it
 * asserts. Jobs hold raw pointers to the lane and the gate, so both must outlive every job that
 * can still touch them.
 */
#include "platform/runtime/blocking_lane.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/logging/log_capture.hpp"
#include "platform/tests/runtime/runtime_test_support.hpp"

namespace tolvane::platform::runtime {
namespace {

using test_support::eventually;
using test_support::make_runtime;

using namespace std::chrono_literals;

// Jobs that wait until they are let through, counting how many run at once and in what order
// they started.
struct Gate {
  // Passes left. Each job uses up one, so 1 lets a single job out and 1 << 20 holds the gate open
  // for the rest of a test.
  std::atomic<int> allowed{0};
  std::atomic<int> started{0};
  std::atomic<int> active{0};
  std::atomic<int> most_active{0};
  std::atomic<int> finished{0};
  std::mutex mutex;
  std::vector<int> order;

  // The counters move in a fixed order: order and active are updated before started, so a test
  // that sees started reach n can rely on both for those n jobs. Likewise active drops before
  // finished rises.
  int pass(int index) {
    {
      std::lock_guard lock(mutex);
      order.push_back(index);
    }
    const int now = ++active;
    int most = most_active.load();
    // A failed exchange reloads most, so the loop ends once this count is stored or another thread
    // has stored one at least as high.
    while (now > most && !most_active.compare_exchange_weak(most, now)) {
    }
    ++started;
    for (;;) {
      int left = allowed.load();
      // The exchange keeps two jobs from using the same pass. A failure, even a spurious one, only
      // costs another 1 ms round.
      if (left > 0 && allowed.compare_exchange_weak(left, left - 1)) break;
      std::this_thread::sleep_for(1ms);
    }
    --active;
    ++finished;
    return index;
  }
};

Task<std::expected<int, TaskError>> through_lane(const BlockingLane* lane, Gate* gate, int index,
                                                 Runtime* expected) {
  auto job = [gate, index, expected] {
    // Indexes start at 0, so -1 matches none of them, and a job on the wrong thread or runtime
    // fails its caller's comparison.
    if (!on_blocking_thread() || Runtime::current() != expected) return -1;
    return gate->pass(index);
  };
  co_return co_await lane->run(std::move(job));
}

// True only when the time limit ended the wait. An error from the lane itself sits inside outcome
// and counts as false.
Task<bool> times_out(Task<std::expected<int, TaskError>> task, std::chrono::milliseconds after) {
  auto outcome = co_await with_timeout(std::move(task), after);
  co_return !outcome.has_value();
}

TEST(BlockingLane, RunsAtMostItsLimitInArrivalOrderEachEndStartingTheNext) {
  // One worker: the callers reach the lane in the order they were spawned.
  auto runtime = make_runtime({.worker_threads = 1});
  const BlockingLane lane(2);
  Gate gate;
  std::vector<JoinHandle<std::expected<int, TaskError>>> callers;
  for (int i = 0; i < 6; ++i) {
    callers.push_back(runtime->spawn(through_lane(&lane, &gate, i, runtime.get())));
  }
  ASSERT_TRUE(eventually([&] { return gate.started == 2; }));
  // Polling stops the moment the count reaches 2, so this pause gives a wrongly admitted third job
  // time to show itself.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(gate.started, 2);
  EXPECT_EQ(lane.available(), 0U);

  // Each job that ends starts the first one queued in its place.
  for (int next = 2; next < 6; ++next) {
    // The previous pass is already used up here. With next = 2, job 0 or 1 leaves, job 2 takes the
    // place and started becomes 3.
    gate.allowed = 1;
    ASSERT_TRUE(eventually([&] { return gate.started == next + 1; }));
    EXPECT_EQ(gate.active, 2);
    std::lock_guard lock(gate.mutex);
    EXPECT_EQ(gate.order.back(), next);
  }
  gate.allowed = 1 << 20;
  for (int i = 0; i < 6; ++i) {
    auto result = callers[i].wait();
    ASSERT_TRUE(result && *result);
    EXPECT_EQ(**result, i);
  }
  EXPECT_EQ(gate.most_active, 2);
  EXPECT_EQ(lane.available(), 2U);

  // A job that throws gives an error and its place back.
  logging::LogCapture capture;
  auto thrown = runtime->block_on([](const BlockingLane* lane) -> Task<bool> {
    auto job = []() -> int { throw std::runtime_error("lane job exploded"); };
    auto result = co_await lane->run(std::move(job));
    co_return !result.has_value();
  }(&lane));
  EXPECT_EQ(thrown, true);
  EXPECT_TRUE(capture.contains("lane job exploded"));
  EXPECT_EQ(lane.available(), 2U);
}

TEST(BlockingLane, ACancelledCallerLeavesAtOnceAndItsPlaceIsNotLost) {
  auto runtime = make_runtime({.worker_threads = 2});
  const BlockingLane lane(1);
  Gate gate;
  // The running job's caller gives up: its place goes to the next caller at once, while the job
  // itself runs on to its end.
  auto first = runtime->spawn(times_out(through_lane(&lane, &gate, 0, runtime.get()), 30ms));
  // No pass has been given out, so job 0 stays in the gate and its caller can only end by the
  // timeout.
  ASSERT_TRUE(eventually([&] { return gate.started == 1; }));
  EXPECT_EQ(first.wait(), true);
  auto second = runtime->spawn(through_lane(&lane, &gate, 1, runtime.get()));
  ASSERT_TRUE(eventually([&] { return gate.started == 2; }));
  // Two jobs are active on a lane of one, because an abandoned job no longer counts against the
  // limit.
  EXPECT_EQ(gate.active, 2);

  // A caller that gives up while queued: its job never runs.
  auto queued = runtime->spawn(times_out(through_lane(&lane, &gate, 2, runtime.get()), 30ms));
  EXPECT_EQ(queued.wait(), true);
  gate.allowed = 1 << 20;
  auto result = second.wait();
  ASSERT_TRUE(result && *result);
  EXPECT_EQ(**result, 1);
  ASSERT_TRUE(eventually([&] { return gate.finished == 2; }));
  // Time for job 2 to start if it were still queued, which would raise started to 3.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(gate.started, 2);
  EXPECT_EQ(lane.available(), 1U);

  // Many callers giving up at random moments leave every place free.
  Gate quick;
  quick.allowed = 1 << 20;
  std::vector<JoinHandle<bool>> many;
  for (int i = 0; i < 200; ++i) {
    // Limits of 0, 1 and 2 ms in turn let callers give up before, during or after their job.
    // Either answer is accepted, as only the places are checked.
    many.push_back(runtime->spawn(times_out(through_lane(&lane, &quick, i, runtime.get()),
                                            std::chrono::milliseconds(i % 3))));
  }
  for (auto& caller : many) ASSERT_TRUE(caller.wait().has_value());
  ASSERT_TRUE(eventually([&] { return lane.available() == 1U; }));
}

TEST(BlockingLane, IsSharedByRuntimesEachJobRunningOnItsCallersOwn) {
  auto one = make_runtime({.worker_threads = 2});
  auto other = make_runtime({.worker_threads = 2});
  const BlockingLane lane(2);
  Gate gate;
  gate.allowed = 1 << 20;
  std::vector<JoinHandle<std::expected<int, TaskError>>> callers;
  for (int i = 0; i < 100; ++i) {
    // Multiples of 3 go to other, 34 of the 100 jobs, so both runtimes compete for the same two
    // places.
    Runtime* runtime = i % 3 == 0 ? other.get() : one.get();
    callers.push_back(runtime->spawn(through_lane(&lane, &gate, i, runtime)));
  }
  for (int i = 0; i < 100; ++i) {
    auto result = callers[i].wait();
    ASSERT_TRUE(result && *result);
    EXPECT_EQ(**result, i) << "job " << i << " ran on another runtime";
  }
  EXPECT_LE(gate.most_active, 2);
  EXPECT_EQ(lane.available(), 2U);
}

TEST(BlockingLane, JobsOfARuntimeShuttingDownAreDroppedAndTheirPlacePassesOn) {
  auto stopping = make_runtime({.worker_threads = 1});
  auto staying = make_runtime({.worker_threads = 1});
  const BlockingLane lane(1);
  Gate gate;
  auto running = stopping->spawn(through_lane(&lane, &gate, 0, stopping.get()));
  ASSERT_TRUE(eventually([&] { return gate.started == 1; }));
  auto dropped = stopping->spawn(through_lane(&lane, &gate, 1, stopping.get()));
  // The two callers live on different runtimes, so spawn order alone would not put job 1 ahead of
  // job 2 in the queue.
  std::this_thread::sleep_for(20ms);
  auto other = staying->spawn(through_lane(&lane, &gate, 2, staying.get()));
  std::this_thread::sleep_for(20ms);

  // Job 0 is still held in the gate, so shutdown runs on its own thread and leaves this one free
  // to open it.
  std::thread stopper([&stopping] { stopping->shutdown(); });
  std::this_thread::sleep_for(20ms);
  gate.allowed = 1 << 20;
  stopper.join();
  auto result = other.wait();
  ASSERT_TRUE(result && *result);
  EXPECT_EQ(**result, 2);
  EXPECT_FALSE(dropped.wait().has_value());
  // Only jobs 0 and 2 started. Job 1 was ahead of 2 in the queue but went with its runtime.
  EXPECT_EQ(gate.started, 2);
  EXPECT_EQ(lane.available(), 1U);
}

}  // namespace
}  // namespace tolvane::platform::runtime
