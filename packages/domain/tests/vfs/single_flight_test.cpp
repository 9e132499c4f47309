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
  Builds builds;
  std::vector<platform::runtime::JoinHandle<int>> calls;
  for (int i = 0; i < 8; ++i) calls.push_back(test_runtime()->spawn(builds.build_slowly("a", i)));
  auto other = test_runtime()->spawn(builds.build_slowly("b", 100));
  std::vector<int> results;
  for (auto& call : calls) results.push_back(call.wait().value());
  EXPECT_EQ(other.wait().value(), 100);
  EXPECT_EQ(builds.started.load(), 2);
  for (int result : results) EXPECT_EQ(result, results.front());

  // Nothing is kept: a later call builds again.
  EXPECT_EQ(test_runtime()->block_on(builds.build_slowly("a", 7)).value(), 7);
  EXPECT_EQ(builds.started.load(), 3);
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
