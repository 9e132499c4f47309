#pragma once

// For the runtime's own tests: a runtime of its own for each test, and waiting for what other
// threads do.

#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "platform/runtime/runtime.hpp"

namespace tolvane::platform::runtime::test_support {

inline std::shared_ptr<Runtime> make_runtime(RuntimeOptions options = {}) {
  auto runtime = Runtime::create(options);
  EXPECT_TRUE(runtime.has_value());
  return *runtime;
}

// Polls `condition` for up to ten seconds.
template <class F>
bool eventually(F condition) {
  using namespace std::chrono_literals;
  const auto limit = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < limit) {
    if (condition()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return condition();
}

}  // namespace tolvane::platform::runtime::test_support
