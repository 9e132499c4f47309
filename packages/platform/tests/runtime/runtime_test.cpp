/*
 * Tests the runtime as a whole: spawning and joining tasks, blocking jobs, errors, cancellation,
 * timeouts, the size of the blocking pool and shutdown. Coroutines run on a few worker threads
 * that must not block, while spawn_blocking moves blocking work to a separate pool that grows on
 * demand. The test thread enters through block_on or spawn and reads results that are often
 * nested, the outer layer from the runtime and the inner one from the job or timeout. State passed
 * by reference into a task lives in the test, which waits for that task before it returns.
 */
#include "platform/runtime/runtime.hpp"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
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

std::string thread_name() {
  // Zeroed, so a failed lookup gives an empty name instead of stray bytes.
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

Task<int> answer() {
  co_return 42;
}

TEST(Runtime, SpawnJoinAndBlockOn) {
  auto runtime = make_runtime({.worker_threads = 2});
  EXPECT_EQ(runtime->worker_count(), 2u);
  EXPECT_EQ(runtime->block_on(answer()), 42);

  auto joined = runtime->block_on([](std::shared_ptr<Runtime> rt) -> Task<int> {
    JoinHandle<int> handle = rt->spawn(answer());
    // A task waits with co_await join, which frees its worker for the spawned task. A blocking
    // wait on a worker is refused.
    auto result = co_await handle.join();
    co_return result.value() + 1;
  }(runtime));
  EXPECT_EQ(joined, 43);

  JoinHandle<void> handle = runtime->spawn([]() -> Task<void> { co_return; }());
  EXPECT_TRUE(handle.wait().has_value());
  EXPECT_TRUE(handle.is_finished());
  // The result is handed out once.
  EXPECT_EQ(handle.wait().error().message, "task already joined");
}

// A task spawned from a worker starts on a later turn of the queue, never inside its spawner:
// there the runtime still holds the lock that the task's first wait takes again.
TEST(Runtime, ATaskSpawnedFromAWorkerStartsAfterItsSpawnerYields) {
  // With a single worker the two tasks cannot run side by side, so the text records the order of
  // the queue alone.
  auto runtime = make_runtime({.worker_threads = 1});
  auto order = runtime->block_on([]() -> Task<std::string> {
    auto permits = std::make_shared<AsyncSemaphore>(1);
    // The permit is taken before the spawn, so a waiter started too early would stop in acquire
    // and put its word ahead of the spawner's.
    std::optional<SemaphorePermit> held = permits->try_acquire();
    std::string order;
    JoinHandle<void> waiter = Runtime::current()->spawn(
        [](std::shared_ptr<AsyncSemaphore> permits, std::string& order) -> Task<void> {
          order += "waiter ";
          const SemaphorePermit permit = co_await permits->acquire();
          order += "permit ";
        }(permits, order));
    // The spawner writes its word, gives the permit back, and lets go of the worker only at the
    // join below. The waiter then starts and finds the permit free.
    order += "spawner ";
    held.reset();
    (void)co_await waiter.join();
    co_return order;
  }());
  EXPECT_EQ(order, "spawner waiter permit ");
}

TEST(Runtime, ThreadRolesAndNames) {
  auto runtime = make_runtime({.worker_threads = 1});
  EXPECT_FALSE(on_worker_thread());
  EXPECT_FALSE(on_blocking_thread());
  EXPECT_EQ(Runtime::current(), nullptr);

  struct Seen {
    bool worker = false, blocking_on_worker = false, blocking = false, worker_in_job = false;
    Runtime* current = nullptr;
    std::string worker_name, blocking_name;
  };
  auto seen = runtime->block_on([]() -> Task<Seen> {
    Seen seen;
    seen.worker = on_worker_thread();
    seen.blocking_on_worker = on_blocking_thread();
    seen.current = Runtime::current();
    seen.worker_name = thread_name();
    // The job writes to seen from another thread. That is sound because this coroutine, whose
    // frame holds seen, stays suspended until the job has ended.
    auto job = co_await spawn_blocking([&seen] {
      seen.blocking = on_blocking_thread();
      seen.worker_in_job = on_worker_thread();
      seen.blocking_name = thread_name();
    });
    EXPECT_TRUE(job.has_value());
    co_return seen;
  }());
  ASSERT_TRUE(seen.has_value());
  EXPECT_TRUE(seen->worker);
  EXPECT_FALSE(seen->blocking_on_worker);
  EXPECT_EQ(seen->current, runtime.get());
  EXPECT_TRUE(seen->blocking);
  EXPECT_FALSE(seen->worker_in_job);
  EXPECT_EQ(seen->worker_name, "tolvane-worker");
  // At 15 characters this name exactly fills what Linux allows for a thread, so a longer one could
  // not be set.
  EXPECT_EQ(seen->blocking_name, "tolvane-blocker");
}

TEST(Runtime, SpawnBlockingGivesTheJobsResult) {
  auto runtime = make_runtime({.worker_threads = 2});
  auto result = runtime->block_on([]() -> Task<std::string> {
    auto text = co_await spawn_blocking([] { return std::string("from the pool"); });
    co_return text.value();
  }());
  EXPECT_EQ(result, "from the pool");
}

TEST(Runtime, SpawnBlockingReleasesWhatTheJobCapturedOnce) {
  auto runtime = make_runtime({.worker_threads = 2});
  auto handle = std::make_shared<std::string>("shared");
  auto seen = runtime->block_on([](std::shared_ptr<std::string> handle) -> Task<long> {
    // Named first: see the g++ 12 note in runtime.hpp.
    auto job = [handle] { return handle.use_count(); };
    auto count = co_await spawn_blocking(std::move(job));
    co_return count.value_or(-1);
  }(handle));
  ASSERT_TRUE(seen.has_value());
  // At least the test's own handle and the job's copy exist while the job runs. How many more are
  // on the way is left open.
  EXPECT_GE(*seen, 2);
  // Every copy made on the way to the blocking pool and back is gone, none twice.
  EXPECT_EQ(handle.use_count(), 1);
}

TEST(Runtime, ThrowingJobsBecomeTaskErrorsAndThePoolGoesOn) {
  logging::LogCapture capture;
  // One thread of each kind, so losing either to an exception would leave nobody to serve the last
  // part of the test.
  auto runtime = make_runtime({.worker_threads = 1, .max_blocking_threads = 1});

  JoinHandle<int> task = runtime->spawn([]() -> Task<int> {
    throw std::runtime_error("task exploded");
    // Not reached, but it makes the lambda a coroutine. Without it the throw would happen in the
    // call itself, on the test thread, before there is a task.
    co_return 0;
  }());
  auto task_result = task.wait();
  ASSERT_FALSE(task_result.has_value());
  EXPECT_NE(task_result.error().message.find("panic at "), std::string::npos);
  EXPECT_NE(task_result.error().message.find("task exploded"), std::string::npos);
  // The message names the source file of the throw, which is this one.
  EXPECT_NE(task_result.error().message.find("runtime_test.cpp"), std::string::npos);

  auto job_result = runtime->block_on([]() -> Task<std::expected<int, TaskError>> {
    // Throws a plain string, not a std::exception, and its text must still reach the error.
    co_return co_await spawn_blocking([]() -> int { throw std::string("job exploded"); });
  }());
  ASSERT_TRUE(job_result.has_value());
  ASSERT_FALSE(job_result->has_value());
  EXPECT_NE(job_result->error().message.find("job exploded"), std::string::npos);

  auto odd_payload = runtime->block_on([]() -> Task<std::expected<void, TaskError>> {
    // An int carries no text, so the error holds a fixed placeholder in its place.
    co_return co_await spawn_blocking([] { throw 7; });
  }());
  ASSERT_TRUE(odd_payload.has_value());
  EXPECT_NE(odd_payload->error().message.find("<non-string panic payload>"), std::string::npos);

  EXPECT_TRUE(capture.contains("ERROR tolvane: panic at "));
  EXPECT_TRUE(capture.contains("task exploded"));
  EXPECT_TRUE(capture.contains("job exploded"));

  // The single worker and the single blocking thread still serve.
  auto after = runtime->block_on([]() -> Task<int> {
    auto value = co_await spawn_blocking([] { return 5; });
    co_return *value;
  }());
  EXPECT_EQ(after, 5);
}

TEST(Runtime, CancelEndsATaskAtItsNextWait) {
  logging::LogCapture capture;
  auto runtime = make_runtime({.worker_threads = 2});
  JoinHandle<int> sleeper = runtime->spawn([]() -> Task<int> {
    // An hour is far beyond the test's length, so only the cancellation can end this task.
    co_await sleep_for(1h);
    co_return 1;
  }());
  // The cancel may land before the task first runs or while it sleeps, and both must give the same
  // error.
  sleeper.cancel();
  auto result = sleeper.wait();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "task cancelled");
  // A cancellation is no panic.
  EXPECT_FALSE(capture.contains("panic at"));
}

TEST(Runtime, WithTimeout) {
  auto runtime = make_runtime({.worker_threads = 2});
  auto late = runtime->block_on(with_timeout(sleep_for(1h), 10ms));
  ASSERT_TRUE(late.has_value());
  EXPECT_FALSE(late->has_value());
  // The error carries the limit that was set, not the time that really passed.
  EXPECT_EQ(late->error().after, std::chrono::steady_clock::duration(10ms));

  auto in_time = runtime->block_on(with_timeout(answer(), 1h));
  ASSERT_TRUE(in_time.has_value());
  // The first star opens block_on's result, the second the timeout's. The value comes back without
  // waiting out the hour.
  EXPECT_EQ(**in_time, 42);
}

// blocking -> async -> blocking -> ... `depth` levels deep; every blocking level waits for the
// asynchronous level below it while holding its blocking thread.
Task<int> nest(int depth) {
  // Ends the recursion without a blocking job. Each level above adds one, so nest(2) gives 2,
  // while a failure starts from -1000 and stays negative however many of the 32 levels add to it.
  if (depth == 0) co_return 0;
  auto below = co_await spawn_blocking([depth] {
    EXPECT_TRUE(on_blocking_thread());
    // Allowed here because this is a blocking thread. The same call on a worker is refused.
    auto inner = block_on_current(nest(depth - 1));
    return inner.has_value() ? *inner + 1 : -1000;
  });
  co_return below.value_or(-1000);
}

// Eight chains of 32 levels make 256 blocking waits over two workers. If the waits held workers,
// two of them would be enough to stop everything.
TEST(Runtime, NestedBlockingAndAsyncWaitsDoNotDeadlock) {
  auto runtime = make_runtime({.worker_threads = 2});
  constexpr int kChains = 8;
  constexpr int kDepth = 32;
  std::vector<JoinHandle<int>> chains;
  for (int i = 0; i < kChains; ++i) chains.push_back(runtime->spawn(nest(kDepth)));
  for (auto& chain : chains) EXPECT_EQ(chain.wait(), kDepth);
  // Every waiting level held a thread of its own, far more than a pool sized by cores.
  EXPECT_GE(runtime->blocking_thread_count(), static_cast<std::size_t>(kDepth));
}

TEST(Runtime, BlockingOnAWorkerIsRefused) {
  auto runtime = make_runtime({.worker_threads = 1});
  auto refused = runtime->block_on([](Runtime* rt) -> Task<std::string> {
    // The only worker would be waiting for a task that needs that same worker, so the call returns
    // an error at once.
    auto direct = rt->block_on(answer());
    auto current = block_on_current(answer());
    co_return direct.error().message + "|" + current.error().message;
  }(runtime.get()));
  EXPECT_EQ(refused,
            "refused to block a worker thread on a task|"
            "refused to block a worker thread on a task");
  // The test thread belongs to no runtime, which gives a different message from the refusal on a
  // worker.
  EXPECT_EQ(block_on_current(answer()).error().message,
            "block_on_current called outside a runtime");
}

TEST(Runtime, BlockingPoolIsBoundedAndRetiresIdleThreads) {
  auto runtime =
      make_runtime({.worker_threads = 2, .max_blocking_threads = 3, .blocking_idle = 50ms});
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  auto batch =
      runtime->block_on([](std::atomic<int>& running, std::atomic<int>& most) -> Task<int> {
        std::vector<JoinHandle<std::expected<void, TaskError>>> jobs;
        auto* rt = Runtime::current();
        for (int i = 0; i < 12; ++i) {
          // All twelve jobs are handed over without waiting for any. Those beyond the limit of
          // three are queued, not rejected, so all twelve must succeed.
          jobs.push_back(rt->spawn(spawn_blocking([&running, &most] {
            const int now = ++running;
            int seen = most.load();
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
            std::this_thread::sleep_for(5ms);
            --running;
          })));
        }
        int done = 0;
        for (auto& job : jobs) {
          auto result = co_await job.join();
          // result tells whether the task was joined, *result whether the job itself succeeded.
          if (result && *result) ++done;
        }
        co_return done;
      }(running, most));
  EXPECT_EQ(batch, 12);
  EXPECT_LE(most.load(), 3);
  // Overlap depends on scheduling, so only the upper bound of three is strict.
  EXPECT_GE(most.load(), 1);
  // Threads leave by themselves after 50 ms without work, so the count is polled until it falls to
  // zero.
  EXPECT_TRUE(eventually([&] { return runtime->blocking_thread_count() == 0; }));
}

// Each job goes to the thread that went idle last, so a trickle of single jobs keeps one thread
// warm and the others, idle all along, time out.
TEST(Runtime, ASteadyTrickleOfJobsKeepsOneBlockingThread) {
  auto runtime = make_runtime({.worker_threads = 2, .blocking_idle = 250ms});
  constexpr int kThreads = 4;
  // Every job blocks until four have arrived, so no thread can serve two of them and the pool must
  // grow to four.
  std::latch all_running(kThreads);
  auto together = runtime->block_on([](std::latch& all_running) -> Task<int> {
    std::vector<JoinHandle<std::expected<void, TaskError>>> jobs;
    for (int i = 0; i < kThreads; ++i) {
      jobs.push_back(Runtime::current()->spawn(
          spawn_blocking([&all_running] { all_running.arrive_and_wait(); })));
    }
    int done = 0;
    for (auto& job : jobs) done += (co_await job.join()).has_value() ? 1 : 0;
    co_return done;
  }(all_running));
  ASSERT_EQ(together, kThreads);
  // Holds only while the threads are still within their 250 ms of idle time, so this check follows
  // the batch directly.
  ASSERT_EQ(runtime->blocking_thread_count(), static_cast<std::size_t>(kThreads));

  // Far more often than the idle time: every thread would stay if the jobs went round them.
  EXPECT_TRUE(eventually([&] {
    // Jobs come about a millisecond apart. Handed round four threads, each would get one every few
    // milliseconds, long before 250 ms, and none would retire.
    for (int i = 0; i < 10; ++i) {
      EXPECT_TRUE(runtime->block_on([]() -> Task<bool> {
        co_return (co_await spawn_blocking([] { return 1; })).has_value();
      }()).value_or(false));
      std::this_thread::sleep_for(1ms);
    }
    return runtime->blocking_thread_count() == 1;
  }));
}

TEST(Runtime, ShutdownAbandonsWaitingTasksAndReleasesWaitingThreads) {
  auto runtime = make_runtime({.worker_threads = 2});
  // The test keeps tx and reply_tx to the end, so neither wait below can finish through a closed
  // sender.
  auto [tx, rx] = make_channel<int>();
  auto [reply_tx, reply_rx] = make_oneshot<int>();

  // A task that waits forever on a channel whose sender lives on.
  JoinHandle<std::optional<int>> forever =
      runtime->spawn([](ChannelReceiver<int> rx) -> Task<std::optional<int>> {
        co_return co_await rx.recv();
      }(std::move(rx)));
  // A blocking job that waits for a reply nobody sends.
  std::atomic<bool> job_started{false};
  JoinHandle<std::expected<std::optional<int>, TaskError>> waiting_job =
      runtime->spawn(spawn_blocking([&job_started, reply_rx = std::move(reply_rx)]() mutable {
        job_started = true;
        return reply_rx.wait();
      }));
  // The job must already be running when shutdown begins, otherwise the release of a blocked
  // thread would not be tested.
  ASSERT_TRUE(eventually([&] { return job_started.load(); }));

  runtime->shutdown();
  auto forever_result = forever.wait();
  ASSERT_FALSE(forever_result.has_value());
  // A task dropped by shutdown reports a different error from a cancelled one, and its handle does
  // not hang.
  EXPECT_EQ(forever_result.error().message, "task abandoned");
  EXPECT_FALSE(waiting_job.wait().has_value());

  // After shutdown nothing starts, and nothing hangs.
  auto late = runtime->spawn(answer());
  // Spawning after shutdown still returns a usable handle, which carries the error.
  EXPECT_EQ(late.wait().error().message, "runtime shut down");
  EXPECT_FALSE(tx.send(1));  // the receiver went with the abandoned task
  // The job's closure owned the receiver, so a closed sender shows that the closure was destroyed
  // too.
  EXPECT_TRUE(reply_tx.is_closed());
}

}  // namespace
}  // namespace tolvane::platform::runtime
