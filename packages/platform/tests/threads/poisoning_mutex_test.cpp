#include "platform/threads/poisoning_mutex.hpp"

#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace tolvane::platform::threads {
namespace {

void fail_while_holding(PoisoningMutex<std::vector<int>>& list) {
  try {
    auto guard = list.lock();
    ASSERT_TRUE(guard.has_value());
    (*guard)->push_back(1);  // half of a change that never completes
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
}

TEST(PoisoningMutex, AHolderThatReturnsNormallyLeavesTheLockUsable) {
  PoisoningMutex<std::vector<int>> list;
  for (int round = 0; round < 2; ++round) {
    auto guard = list.lock();
    ASSERT_TRUE(guard.has_value());
    (*guard)->push_back(round);
    EXPECT_FALSE(guard->poisoned());
  }
  EXPECT_FALSE(list.is_poisoned());
  EXPECT_EQ(**list.lock(), (std::vector<int>{0, 1}));
}

TEST(PoisoningMutex, AHolderUnwoundByAnExceptionPoisonsForGoodButTheValueStaysReachable) {
  PoisoningMutex<std::vector<int>> list;
  fail_while_holding(list);
  EXPECT_TRUE(list.is_poisoned());
  for (int attempt = 0; attempt < 2; ++attempt) {
    const auto refused = list.lock();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().text(), "poisoned lock: another task failed inside");
  }
  // Taken on purpose: the half-done change is there, and the lock still excludes.
  auto guard = list.lock_ignoring_poison();
  EXPECT_TRUE(guard.poisoned());
  EXPECT_EQ(*guard, (std::vector<int>{1}));
  bool other_got_it = false;
  std::thread other([&] { other_got_it = list.lock_ignoring_poison()->size() == 2; });
  guard->push_back(2);
  {
    auto released = std::move(guard);  // the moved-to guard releases the lock
  }
  other.join();
  EXPECT_TRUE(other_got_it);
}

TEST(PoisoningMutex, AnExceptionAlreadyInFlightWhenLockingDoesNotPoison) {
  // A guard taken by a destructor during unwinding and released normally there is no failure
  // of its own holder.
  PoisoningMutex<int> counter(0);
  struct Cleanup {
    PoisoningMutex<int>& counter;
    ~Cleanup() { ++*counter.lock_ignoring_poison(); }
  };
  try {
    Cleanup cleanup{counter};
    throw std::runtime_error("unrelated");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(counter.is_poisoned());
  EXPECT_EQ(**counter.lock(), 1);
}

}  // namespace
}  // namespace tolvane::platform::threads
