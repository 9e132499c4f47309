#include "domain/vfs/single_flight.hpp"

#include <atomic>
#include <chrono>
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

}  // namespace
}  // namespace tolvane::domain::vfs
