#pragma once

// The first step of a task that the reader service spawns and bounds by one of its limits.

#include <memory>

#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include "platform/runtime/semaphore.hpp"
#include "platform/runtime/task.hpp"

namespace tolvane::core::services::internal {

// A permit of `limit`, waited for by a task just spawned. A task spawned by a worker starts
// inline, under the runtime's parking-lot lock, which a wait for a permit takes again: leave
// that frame before waiting.
inline platform::runtime::Task<platform::runtime::SemaphorePermit> spawned_task_permit(
    std::shared_ptr<platform::runtime::AsyncSemaphore> limit) {
  co_await asio::post(asio::use_awaitable);
  co_return co_await limit->acquire();
}

}  // namespace tolvane::core::services::internal
