#pragma once

// For the runtime's own tests: a runtime of its own for each test, and waiting for what other
// threads do.

#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "platform/runtime/runtime.hpp"
#include "platform/testing/eventually.hpp"

namespace tolvane::platform::runtime::test_support {

inline std::shared_ptr<Runtime> make_runtime(RuntimeOptions options = {}) {
  auto runtime = Runtime::create(options);
  EXPECT_TRUE(runtime.has_value());
  return *runtime;
}

using platform::testing::eventually;

}  // namespace tolvane::platform::runtime::test_support
