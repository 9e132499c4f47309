#pragma once

// How the reader service's tasks step out of the frame that spawned them.

#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include "platform/runtime/task.hpp"

namespace tolvane::core::services::internal {

// A task spawned by a worker starts inline, under the runtime's parking-lot lock, which waiting
// for a permit or spawning a task takes again: a task that does either before it first suspends
// leaves that frame first.
inline platform::runtime::Task<void> leave_spawning_frame() {
  co_await asio::post(asio::use_awaitable);
}

}  // namespace tolvane::core::services::internal
