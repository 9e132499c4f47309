#pragma once

// For the benchmarks: the runtime their tasks run on, running a task to its value, and a registry
// with every provider the program registers.

#include <memory>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "domain/vfs/vfs_registry.hpp"
#include "infrastructure/vfs/init.hpp"
#include "platform/runtime/runtime.hpp"

namespace tolvane::bench {

inline platform::runtime::Runtime& runtime() {
  static const auto made = [] {
    auto created = platform::runtime::Runtime::create({.worker_threads = 4});
    if (!created) throw std::runtime_error("no runtime");
    return std::move(*created);
  }();
  return *made;
}

template <class T>
T run(platform::runtime::Task<T> task) {
  auto result = runtime().block_on(std::move(task));
  if (!result) throw std::runtime_error(result.error().message);
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

inline const std::shared_ptr<domain::vfs::VfsRegistry>& registry() {
  static const auto made = [] {
    auto registry = std::make_shared<domain::vfs::VfsRegistry>();
    infrastructure::vfs::init_vfs(*registry);
    return registry;
  }();
  return made;
}

}  // namespace tolvane::bench
