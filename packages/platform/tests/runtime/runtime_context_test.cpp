/*
 * Checks how a plain thread gains a runtime's context through RuntimeContextGuard, and how
 * ChannelReceiver's blocking wait ends. While the guard lives, block_on_current works on that
 * thread, and a runtime shutdown also releases a wait there. Each test hands its work to a
 * std::thread and joins it before reading the results, so the plain result variables need no lock.
 */
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "platform/runtime/runtime.hpp"

namespace tolvane::platform::runtime {
namespace {

Task<int> answer() {
  co_return 42;
}

TEST(RuntimeContextGuard, LetsAPlainThreadBlockOnTheRuntimeItEntered) {
  auto runtime = Runtime::create({.worker_threads = 1}).value();
  std::expected<int, TaskError> before, inside, again, after;
  std::thread plain([&] {
    before = block_on_current(answer());
    {
      auto guard = RuntimeContextGuard::enter(runtime);
      // A failed ASSERT leaves only this lambda, not the whole test, so the thread still ends and
      // can be joined.
      ASSERT_TRUE(guard);
      inside = block_on_current(answer());
      // A thread holds one guard at a time, so entering again is refused even for the same
      // runtime.
      EXPECT_FALSE(RuntimeContextGuard::enter(runtime));
    }
    after = block_on_current(answer());
  });
  plain.join();
  EXPECT_FALSE(before);
  EXPECT_EQ(inside, 42);
  EXPECT_FALSE(after);
}

TEST(RuntimeContextGuard, IsRefusedOnTheRuntimesOwnThreads) {
  auto runtime = Runtime::create({.worker_threads = 1}).value();
  auto on_worker = runtime->block_on([](std::weak_ptr<Runtime> weak) -> Task<bool> {
    co_return RuntimeContextGuard::enter(weak).has_value();
  }(runtime));
  EXPECT_EQ(on_worker, false);
  auto on_blocking = runtime->block_on([](std::weak_ptr<Runtime> weak) -> Task<bool> {
    // The job runs on a blocking thread, which already belongs to the runtime and is refused just
    // like a worker.
    auto job = [weak] { return RuntimeContextGuard::enter(weak).has_value(); };
    co_return (co_await spawn_blocking(std::move(job))).value();
  }(runtime));
  EXPECT_EQ(on_blocking, false);
}

TEST(RuntimeContextGuard, DoesNotKeepTheRuntimeAliveAndFailsOnceItIsGone) {
  auto runtime = Runtime::create({.worker_threads = 1}).value();
  std::weak_ptr<Runtime> weak = runtime;
  auto [sender, receiver] = make_channel<int>();
  std::expected<int, TaskError> after_drop;
  std::optional<int> received;
  std::atomic<bool> dropped{false};
  std::thread plain([&, receiver = std::move(receiver)]() mutable {
    auto guard = RuntimeContextGuard::enter(weak);
    received = receiver.wait();
    while (!dropped) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The loop above holds this call back until the runtime has been reset. The guard is still in
    // scope, so the error shows that it owns no share of the runtime.
    after_drop = block_on_current(answer());
  });
  sender.send(7);
  runtime.reset();
  dropped = true;
  plain.join();
  EXPECT_EQ(received, 7);
  EXPECT_TRUE(weak.expired());
  EXPECT_FALSE(after_drop);
}

TEST(ChannelReceiver, WaitBlocksUntilAValueOrTheLastSenderGoes) {
  auto [sender, receiver] = make_channel<int>();
  std::vector<int> got;
  std::thread plain([&, receiver = std::move(receiver)]() mutable {
    while (std::optional<int> value = receiver.wait()) got.push_back(*value);
  });
  sender.send(1);
  sender.send(2);
  { auto gone = std::move(sender); }
  plain.join();
  EXPECT_EQ(got, (std::vector<int>{1, 2}));
}

TEST(ChannelReceiver, WaitOfAnIdleThreadEndsWhenItsRuntimeShutsDown) {
  auto runtime = Runtime::create({.worker_threads = 1}).value();
  auto [sender, receiver] = make_channel<int>();
  // Starts as 0, not empty, so the nullopt expected at the end can only have come from wait.
  std::optional<int> got = 0;
  std::thread plain([&, receiver = std::move(receiver)]() mutable {
    auto guard = RuntimeContextGuard::enter(runtime);
    got = receiver.wait();
  });
  // Gives the thread time to enter the runtime and block. The sender stays alive throughout, so
  // shutdown is what ends the wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  runtime->shutdown();
  plain.join();
  EXPECT_EQ(got, std::nullopt);
}

}  // namespace
}  // namespace tolvane::platform::runtime
