#pragma once

// Test support: the runtime a test process runs its tasks on when a test needs none of its own,
// and running a task to its value, where a task that fails or is dropped fails the test.

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "platform/runtime/runtime.hpp"

namespace tolvane::platform::testing {

// Throws the task's error, which gtest reports as the test's failure with its text.
template <class T>
T block_on_value(runtime::Runtime& runtime, runtime::Task<T> task) {
  auto result = runtime.block_on(std::move(task));
  if (!result) throw std::runtime_error(result.error().message);
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

inline const std::shared_ptr<runtime::Runtime>& test_runtime() {
  static const std::shared_ptr<runtime::Runtime> runtime = [] {
    auto created = runtime::Runtime::create({.worker_threads = 4});
    if (!created) std::abort();
    return std::move(*created);
  }();
  return runtime;
}

template <class T>
T run(runtime::Task<T> task) {
  return block_on_value(*test_runtime(), std::move(task));
}

}  // namespace tolvane::platform::testing
