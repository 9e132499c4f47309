/*
 * Checks that an AsyncSemaphore keeps its permit count through queueing, cancellation, timeouts
 * and runtime shutdown. Apart from the timeout race, the tests take every permit with try_acquire,
 * spawn coroutines that suspend in acquire, and call wait_until_queued so that those are in line.
 * Then they cancel, shut down or release, and compare available() with the starting count. The
 * semaphore goes to each coroutine by reference, so it must outlive the tasks that hold or await a
 * permit.
 */
#include "platform/runtime/semaphore.hpp"

#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "platform/runtime/runtime.hpp"
#include "platform/tests/runtime/runtime_test_support.hpp"

namespace tolvane::platform::runtime {
namespace {

using test_support::make_runtime;

using namespace std::chrono_literals;

Task<void> nothing() {
  co_return;
}

// With one worker, tasks start in the order they were spawned, and each runs until it waits, so
// once a task spawned after them has run, every earlier one is queued at the semaphore.
void wait_until_queued(Runtime& runtime) {
  ASSERT_TRUE(runtime.block_on(nothing()).has_value());
}

TEST(AsyncSemaphore, HandsOutPermitsInArrivalOrder) {
  auto runtime = make_runtime({.worker_threads = 1});
  AsyncSemaphore semaphore(1);
  std::optional<SemaphorePermit> held = semaphore.try_acquire();
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ(semaphore.available(), 0u);
  EXPECT_FALSE(semaphore.try_acquire().has_value());

  std::mutex order_mutex;
  std::vector<int> order;
  std::vector<JoinHandle<void>> waiters;
  for (int i = 0; i < 20; ++i) {
    // The lambda takes everything as parameters and captures nothing: parameters live in the
    // coroutine frame, whereas captures would live in this temporary closure, which is gone when
    // the task resumes.
    waiters.push_back(runtime->spawn([](AsyncSemaphore& semaphore, std::mutex& order_mutex,
                                        std::vector<int>& order, int index) -> Task<void> {
      SemaphorePermit permit = co_await semaphore.acquire();
      {
        std::lock_guard lock(order_mutex);
        order.push_back(index);
      }
      // Hold the permit across a wait, so that the next waiter can only get it from us.
      co_await sleep_for(1ms);
    }(semaphore, order_mutex, order, i)));
  }
  wait_until_queued(*runtime);

  held.reset();
  // The permit went to the first waiter: a newcomer may not overtake the queue.
  EXPECT_FALSE(semaphore.try_acquire().has_value());
  for (auto& waiter : waiters) EXPECT_TRUE(waiter.wait().has_value());

  std::vector<int> expected(20);
  for (int i = 0; i < 20; ++i) expected[i] = i;
  EXPECT_EQ(order, expected);
  // Each permit is a local of its coroutine, so it is given back as the body ends, and the last
  // one is back once all waiters are joined.
  EXPECT_EQ(semaphore.available(), 1u);
}

TEST(AsyncSemaphore, CancelledWaitersLoseNoPermit) {
  auto runtime = make_runtime({.worker_threads = 1});
  AsyncSemaphore semaphore(2);
  auto first = semaphore.try_acquire();
  auto second = semaphore.try_acquire();
  ASSERT_TRUE(first && second);

  std::vector<JoinHandle<void>> waiters;
  for (int i = 0; i < 1000; ++i) {
    waiters.push_back(runtime->spawn([](AsyncSemaphore& semaphore) -> Task<void> {
      SemaphorePermit permit = co_await semaphore.acquire();
    }(semaphore)));
  }
  wait_until_queued(*runtime);
  // All 1000 are cancelled while both permits are still held, so none of them can have been
  // granted one.
  for (auto& waiter : waiters) waiter.cancel();
  for (auto& waiter : waiters) {
    auto result = waiter.wait();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "task cancelled");
  }

  // Released after every waiter has ended: a cancelled entry still in the queue would swallow a
  // permit here, and the count would stay below 2.
  first.reset();
  second.reset();
  EXPECT_EQ(semaphore.available(), 2u);
  auto again = runtime->block_on([](AsyncSemaphore& semaphore) -> Task<std::size_t> {
    SemaphorePermit a = co_await semaphore.acquire();
    SemaphorePermit b = co_await semaphore.acquire();
    // Read while a and b are both alive, hence 0; they are destroyed as the coroutine ends, which
    // brings the count back to 2.
    co_return semaphore.available();
  }(semaphore));
  EXPECT_EQ(again, 0u);
  EXPECT_EQ(semaphore.available(), 2u);
}

TEST(AsyncSemaphore, TimeoutsRacingWithReleasesKeepEveryPermit) {
  auto runtime = make_runtime({.worker_threads = 4});
  AsyncSemaphore semaphore(3);
  std::atomic<int> holders{0};
  std::atomic<int> most{0};
  std::vector<JoinHandle<int>> tasks;
  for (int i = 0; i < 400; ++i) {
    tasks.push_back(runtime->spawn([](AsyncSemaphore& semaphore, std::atomic<int>& holders,
                                      std::atomic<int>& most, int seed) -> Task<int> {
      std::minstd_rand random(seed);
      int got = 0;
      for (int round = 0; round < 10; ++round) {
        // Waiting 0 to 299 microseconds against holds of 0 to 99 makes timeouts and grants
        // overlap, with 400 tasks competing for 3 permits.
        const auto patience = std::chrono::microseconds(random() % 300);
        auto permit = co_await with_timeout(semaphore.acquire(), patience);
        if (!permit) continue;
        ++got;
        const int now = ++holders;
        int seen = most.load();
        // Raises the maximum without a lock. A failed exchange reloads seen, so the loop ends when
        // now is stored or another task has stored at least as much.
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        co_await sleep_for(std::chrono::microseconds(random() % 100));
        // Must come before the permit is released at the end of this round; the other way round, a
        // new holder could be counted while this one still is, and most could reach 4.
        --holders;
      }
      co_return got;
    }(semaphore, holders, most, i)));
  }
  int acquired = 0;
  for (auto& task : tasks) acquired += task.wait().value_or(0);
  // Without a single grant the two checks below would pass without testing anything.
  EXPECT_GT(acquired, 0);
  EXPECT_LE(most.load(), 3);
  EXPECT_EQ(semaphore.available(), 3u);
}

TEST(AsyncSemaphore, WaitersAbandonedAtShutdownLoseNoPermit) {
  // Declared outside the runtime's scope, because the permits of abandoned tasks come back to it
  // during shutdown.
  AsyncSemaphore semaphore(1);
  auto held = semaphore.try_acquire();
  {
    auto runtime = make_runtime({.worker_threads = 1});
    std::vector<JoinHandle<void>> waiters;
    for (int i = 0; i < 100; ++i) {
      waiters.push_back(runtime->spawn([](AsyncSemaphore& semaphore) -> Task<void> {
        SemaphorePermit permit = co_await semaphore.acquire();
      }(semaphore)));
    }
    wait_until_queued(*runtime);
    runtime->shutdown();
    for (auto& waiter : waiters) EXPECT_FALSE(waiter.wait().has_value());
  }
  held.reset();
  EXPECT_EQ(semaphore.available(), 1u);
  EXPECT_TRUE(semaphore.try_acquire().has_value());
}

TEST(AsyncSemaphore, APermitHandedToAnAbandonedTaskComesBack) {
  AsyncSemaphore semaphore(1);
  auto held = semaphore.try_acquire();
  auto runtime = make_runtime({.worker_threads = 1});
  // The worker is kept busy, so the waiter granted below cannot resume before shutdown.
  std::atomic<bool> blocker_started{false};
  std::atomic<bool> release_worker{false};
  auto waiter = runtime->spawn([](AsyncSemaphore& semaphore) -> Task<void> {
    SemaphorePermit permit = co_await semaphore.acquire();
  }(semaphore));
  wait_until_queued(*runtime);
  auto blocker =
      runtime->spawn([](std::atomic<bool>& started, std::atomic<bool>& release) -> Task<void> {
        started = true;
        while (!release) std::this_thread::sleep_for(1ms);
        co_return;
      }(blocker_started, release_worker));
  while (!blocker_started) std::this_thread::sleep_for(1ms);
  held.reset();  // granted to the waiter, whose resume is now queued behind the blocker
  EXPECT_EQ(semaphore.available(), 0u);
  // Shutdown runs on its own thread, so that this one stays free to set release_worker while the
  // blocker still occupies the only worker.
  std::thread stopper([&] { runtime->shutdown(); });
  std::this_thread::sleep_for(10ms);
  release_worker = true;
  stopper.join();
  EXPECT_TRUE(blocker.wait().has_value());
  // The resume ran or was dropped with the task; either way the permit is back.
  EXPECT_EQ(semaphore.available(), 1u);
  (void)waiter.wait();
}

}  // namespace
}  // namespace tolvane::platform::runtime
