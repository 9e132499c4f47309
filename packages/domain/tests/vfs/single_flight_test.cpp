#include "domain/vfs/single_flight.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "domain/testing/async_test_sources.hpp"
#include "platform/runtime/runtime.hpp"

namespace tolvane::domain::vfs {
namespace {

using namespace std::chrono_literals;
using platform::runtime::Task;
using testing::test_runtime;

struct Builds {
  SingleFlight<std::string, int> flights;
  std::atomic<int> started{0};

  Task<int> build_slowly(std::string key, int value) {
    auto build = [this, value]() -> Task<int> {
      ++started;
      co_await platform::runtime::sleep_for(50ms);
      co_return value;
    };
    co_return co_await flights.run(std::move(key), std::move(build));
  }
};

TEST(SingleFlight, ConcurrentCallsForOneKeyShareOneBuild) {
  // One worker: while a build runs on it, every call that has arrived has also joined its
  // flight, since a call runs to its first wait without letting another task in.
  auto created = platform::runtime::Runtime::create({.worker_threads = 1});
  ASSERT_TRUE(created.has_value());
  const std::shared_ptr<platform::runtime::Runtime> runtime = *created;
  constexpr int kCalls = 9;
  SingleFlight<std::string, int> flights;
  std::atomic<int> arrived{0};
  std::atomic<int> started{0};
  // Each build ends only once all the calls are in, however slowly they were scheduled.
  auto call = [&](std::string key, int value) -> Task<int> {
    ++arrived;
    co_return co_await flights.run(std::move(key), [&, value]() -> Task<int> {
      ++started;
      while (arrived.load() < kCalls) co_await platform::runtime::sleep_for(1ms);
      co_return value;
    });
  };
  std::vector<platform::runtime::JoinHandle<int>> calls;
  for (int i = 0; i < kCalls - 1; ++i) calls.push_back(runtime->spawn(call("a", i)));
  auto other = runtime->spawn(call("b", 100));
  std::vector<int> results;
  for (auto& one : calls) results.push_back(one.wait().value());
  EXPECT_EQ(other.wait().value(), 100);
  EXPECT_EQ(started.load(), 2);
  for (int result : results) EXPECT_EQ(result, results.front());

  // Nothing is kept: a later call builds again.
  EXPECT_EQ(runtime->block_on(call("a", 7)).value(), 7);
  EXPECT_EQ(started.load(), 3);
}

TEST(SingleFlight, AFollowerOfAnAbandonedBuildBuildsItself) {
  Builds builds;
  auto leader = test_runtime()->spawn(builds.build_slowly("a", 1));
  while (builds.started.load() == 0) std::this_thread::sleep_for(1ms);
  auto follower = test_runtime()->spawn(builds.build_slowly("a", 2));
  std::this_thread::sleep_for(10ms);
  leader.cancel();
  EXPECT_EQ(follower.wait().value(), 2);
  EXPECT_EQ(builds.started.load(), 2);
}

// A value whose first copy (the leader handing it to its followers, after its flight has landed)
// runs a hook.
struct Hooked {
  int value = 0;
  std::function<void()> on_copy;
  Hooked() = default;
  Hooked(int value, std::function<void()> on_copy) : value(value), on_copy(std::move(on_copy)) {}
  Hooked(const Hooked& other) : value(other.value) {
    if (other.on_copy) other.on_copy();
  }
  Hooked(Hooked&&) = default;
  Hooked& operator=(const Hooked&) = delete;
  Hooked& operator=(Hooked&&) = default;
};

TEST(SingleFlight, ALeaderThatHasLandedLeavesTheNextFlightForItsKeyAlone) {
  // One worker runs the first flight, so its follower has joined before its build can end.
  auto created = platform::runtime::Runtime::create({.worker_threads = 1});
  ASSERT_TRUE(created.has_value());
  const std::shared_ptr<platform::runtime::Runtime> serial = *created;
  SingleFlight<std::string, Hooked> flights;
  std::atomic<int> arrived{0};
  std::atomic<int> running{0};
  std::atomic<int> most_at_once{0};
  std::atomic<bool> release_first{false};
  std::atomic<bool> release_second{false};
  auto call = [&](int value, std::atomic<bool>& release,
                  std::function<void()> on_copy) -> Task<int> {
    ++arrived;
    // Named first: see the g++ 12 note in runtime.hpp.
    auto build = [&, value, on_copy]() -> Task<Hooked> {
      const int now = ++running;
      most_at_once = std::max(most_at_once.load(), now);
      while (!release) co_await platform::runtime::sleep_for(1ms);
      --running;
      co_return Hooked(value, on_copy);
    };
    Hooked got = co_await flights.run("a", std::move(build));
    co_return got.value;
  };

  // The second flight starts while the first leader hands out its value, before its call ends.
  platform::runtime::JoinHandle<int> second;
  auto start_second = [&] {
    second = test_runtime()->spawn(call(2, release_second, {}));
    while (running.load() == 0) std::this_thread::sleep_for(1ms);
  };
  auto leader = serial->spawn(call(1, release_first, start_second));
  auto follower = serial->spawn(call(1, release_first, {}));
  while (arrived.load() < 2) std::this_thread::sleep_for(1ms);
  release_first = true;
  EXPECT_EQ(leader.wait().value(), 1);
  EXPECT_EQ(follower.wait().value(), 1);

  // A third call joins the second flight instead of building beside it.
  auto third = serial->spawn(call(3, release_second, {}));
  ASSERT_TRUE(serial->block_on([]() -> Task<void> { co_return; }()).has_value());
  release_second = true;
  EXPECT_EQ(third.wait().value(), 2);
  EXPECT_EQ(second.wait().value(), 2);
  EXPECT_EQ(most_at_once.load(), 1);
}

}  // namespace
}  // namespace tolvane::domain::vfs
