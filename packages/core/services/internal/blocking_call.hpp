#pragma once

// The source service's repository calls, moved off the runtime's workers onto its blocking pool.

#include <expected>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/runtime/runtime.hpp"

namespace tolvane::core::services::internal {

// Runs a call that gives std::expected<T, std::string> on the blocking pool; a job that did not
// complete gives its failure text as the call's error. A task.
template <class F>
platform::runtime::Task<std::invoke_result_t<F>> on_blocking_pool(F call) {
  auto done = co_await platform::runtime::spawn_blocking(std::move(call));
  if (!done) co_return std::unexpected(std::move(done.error().message));
  co_return std::move(*done);
}

// Runs a read that gives std::optional<T> on the blocking pool; a job that did not complete
// reads as none. A task.
template <class F>
platform::runtime::Task<std::invoke_result_t<F>> read_on_blocking_pool(F read) {
  auto done = co_await platform::runtime::spawn_blocking(std::move(read));
  if (!done) co_return std::invoke_result_t<F>();
  co_return std::move(*done);
}

}  // namespace tolvane::core::services::internal
