#pragma once

// The unit of asynchronous work and its failure.

#include <chrono>
#include <string>

#include <asio/awaitable.hpp>

namespace tolvane::platform::runtime {

// Every asynchronous operation of the program is a Task coroutine run on the worker pool.
template <class T>
using Task = asio::awaitable<T>;

// A task or blocking job that did not give its result: it threw (the message is the "panic at
// ..." text that was logged), was cancelled ("task cancelled"), was dropped unfinished at
// shutdown ("task abandoned", "runtime shut down"), or was refused ("... on a worker thread").
struct TaskError {
  std::string message;
};

// with_timeout: the task did not finish within `after`.
struct TimeoutError {
  std::chrono::steady_clock::duration after{};
};

// Whether the calling thread is a worker, or a blocking-pool thread, of some Runtime.
[[nodiscard]] bool on_worker_thread() noexcept;
[[nodiscard]] bool on_blocking_thread() noexcept;

}  // namespace tolvane::platform::runtime
