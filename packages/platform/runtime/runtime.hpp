#pragma once

// The asynchronous runtime: a pool of worker threads (one per core) that runs the program's tasks,
// and a pool of blocking threads for file reads, decoding, database calls and other work that
// blocks. Tasks are C++20 coroutines on Asio.
//
// This header also brings the runtime's primitives: AsyncSemaphore, the one-shot, multi-producer
// and broadcast channels.
//
// A task or blocking job that throws becomes a TaskError and a "panic at ..." log event under the
// target "tolvane"; it never ends a thread of the runtime.
//
// g++ 12 pitfall: inside a coroutine, a lambda with by-copy captures written within a co_await
// expression has its captures destroyed twice, e.g. `co_await spawn_blocking([handle] {...})`
// releases `handle` one time too many. Name the lambda first (`auto job = [handle] {...};
// co_await spawn_blocking(std::move(job));`) or make the call a statement of its own
// (`auto task = spawn_blocking([handle] {...}); auto result = co_await std::move(task);`).

#include <chrono>
#include <cstddef>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "platform/logging/panic.hpp"
#include "platform/runtime/broadcast.hpp"
#include "platform/runtime/channel.hpp"
#include "platform/runtime/internal/blocking_pool.hpp"
#include "platform/runtime/internal/wait.hpp"
#include "platform/runtime/join_handle.hpp"
#include "platform/runtime/oneshot.hpp"
#include "platform/runtime/semaphore.hpp"
#include "platform/runtime/task.hpp"
#include "platform/threads/named_thread.hpp"

namespace tolvane::platform::runtime {

[[nodiscard]] inline std::size_t hardware_cores() noexcept {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : cores;
}

struct RuntimeOptions {
  std::size_t worker_threads = hardware_cores();
  std::size_t max_blocking_threads = 512;
  // How long a blocking thread waits for work before it ends.
  std::chrono::milliseconds blocking_idle = std::chrono::seconds(10);
};

namespace internal {

template <class T>
Task<void> run_joined(Task<T> task, std::shared_ptr<JoinState<T>> state,
                      std::source_location where);

template <class R, class F>
std::expected<R, TaskError> invoke_catching(F& job, const std::source_location& where) noexcept {
  try {
    if constexpr (std::is_void_v<R>) {
      std::move(job)();
      return {};
    } else {
      return std::move(job)();
    }
  } catch (...) {
    return std::unexpected(TaskError{logging::log_panic(std::current_exception(), where)});
  }
}

}  // namespace internal

// Shared by handle. Created once at start-up; the main thread owns it and drops it last. Must not
// be shut down or destroyed from one of its own threads.
class Runtime : public std::enable_shared_from_this<Runtime> {
 public:
  // Starts both pools (the blocking pool starts empty). Fails with the system's message when the
  // worker threads cannot be started.
  [[nodiscard]] static std::expected<std::shared_ptr<Runtime>, std::string> create(
      RuntimeOptions options = {});

  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The runtime whose worker or blocking thread calls; null on other threads.
  [[nodiscard]] static Runtime* current() noexcept;

  // The worker pool's executor. After shutdown, one whose work never runs. Not concurrently with
  // shutdown.
  [[nodiscard]] asio::any_io_executor executor() const;

  // Starts `task` on the workers (each task on a strand of its own), always from the queue: even
  // on a worker, never inside the caller. Any thread. After shutdown the handle holds TaskError
  // "runtime shut down". `where` is the location panics are logged at.
  template <class T>
  JoinHandle<T> spawn(Task<T> task, std::source_location where = std::source_location::current());

  // Runs `task` on the workers and waits for it. Refused with a TaskError on a worker thread,
  // where waiting could deadlock the pool; fine on the main thread, other threads and blocking
  // threads.
  template <class T>
  [[nodiscard]] std::expected<T, TaskError> block_on(
      Task<T> task, std::source_location where = std::source_location::current());

  // Queues a job on the blocking pool; false when the runtime is shut down (the job is dropped).
  // What the job throws is logged as a panic. Any thread.
  bool submit_blocking(std::move_only_function<void()> job);

  // Stops the workers, abandons the tasks still waiting (their joiners get TaskError), drops the
  // blocking jobs not yet started, waits for the running ones and joins every thread. Idempotent;
  // not from one of the runtime's own threads. The destructor does the same.
  void shutdown();

  [[nodiscard]] std::size_t worker_count() const noexcept { return workers_.size(); }
  // Blocking threads alive now (busy or idle).
  [[nodiscard]] std::size_t blocking_thread_count() const { return blocking_.thread_count(); }

  // For the runtime's primitives.
  [[nodiscard]] const std::shared_ptr<internal::ParkingLot>& parking_lot() const noexcept {
    return lot_;
  }

 private:
  explicit Runtime(const RuntimeOptions& options);
  void worker_main();

  RuntimeOptions options_;
  std::shared_ptr<internal::ParkingLot> lot_;
  std::unique_ptr<asio::io_context> io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::vector<std::thread> workers_;
  internal::BlockingPool blocking_;
  mutable asio::io_context inert_{1};
  std::mutex shutdown_mutex_;
  bool shut_down_ = false;
};

// How a plain thread of the program's own (not one of a runtime's) enters a runtime's context, so
// that block_on_current and OneshotReceiver/ChannelReceiver::wait work there as on the blocking
// pool. The thread holds the runtime only by a weak handle: it never keeps the runtime alive, and
// once the runtime is shut down or gone, those calls fail or give nothing instead of waiting.
// Lives on the stack of the thread that entered; one context per thread at a time.
class RuntimeContextGuard {
 public:
  // Refused with a TaskError on a runtime's own threads and on a thread that has already
  // entered a context.
  [[nodiscard]] static std::expected<RuntimeContextGuard, TaskError> enter(
      std::weak_ptr<Runtime> runtime);

  RuntimeContextGuard(RuntimeContextGuard&& other) noexcept
      : entered_(std::exchange(other.entered_, false)) {}
  RuntimeContextGuard& operator=(RuntimeContextGuard&&) = delete;
  RuntimeContextGuard(const RuntimeContextGuard&) = delete;
  RuntimeContextGuard& operator=(const RuntimeContextGuard&) = delete;
  // Leaves the context.
  ~RuntimeContextGuard();

 private:
  RuntimeContextGuard() = default;

  bool entered_ = true;
};

namespace internal {
// The runtime whose context the calling plain thread entered, while it lives; null otherwise.
[[nodiscard]] std::shared_ptr<Runtime> entered_runtime() noexcept;
}  // namespace internal

// Runs `job` on the current runtime's blocking pool and resumes the caller on the workers with its
// result; a job that throws gives a TaskError. Only in a task of a runtime. `where`: the location
// a panic of the job is logged at. (Mind the g++ 12 pitfall above for lambdas with captures.)
template <class F>
Task<std::expected<std::invoke_result_t<F>, TaskError>> spawn_blocking(
    F job, std::source_location where = std::source_location::current());

// Suspends the calling task for `duration`; cancellable.
Task<void> sleep_for(std::chrono::steady_clock::duration duration);

// Runs `task`, cancelling it when it has not finished within `duration`. Exceptions of the task
// propagate.
template <class T>
Task<std::expected<T, TimeoutError>> with_timeout(Task<T> task,
                                                  std::chrono::steady_clock::duration duration);

// How blocking code calls asynchronous code: from a blocking-pool thread (or any other thread
// that is not a worker), runs `task` on the current runtime's workers and waits. Refused with a
// TaskError on a worker thread and outside a runtime.
template <class T>
[[nodiscard]] std::expected<T, TaskError> block_on_current(
    Task<T> task, std::source_location where = std::source_location::current());

// ---- implementation ----

namespace internal {

inline TaskError task_failure(const std::exception_ptr& error, bool cancel_requested,
                              const std::source_location& where) {
  if (cancel_requested) {
    try {
      std::rethrow_exception(error);
    } catch (const std::system_error& failure) {
      if (failure.code() == asio::error::operation_aborted) return TaskError{"task cancelled"};
    } catch (...) {
    }
  }
  return TaskError{logging::log_panic(error, where)};
}

// Completes the join state with "task abandoned" if the task's frame is destroyed before it
// finished (shutdown with the task still waiting).
template <class T>
struct AbandonGuard {
  std::shared_ptr<JoinState<T>> state;
  ~AbandonGuard() { state->complete(std::unexpected(TaskError{"task abandoned"})); }
};

template <class T>
Task<void> run_joined(Task<T> task, std::shared_ptr<JoinState<T>> state,
                      std::source_location where) {
  AbandonGuard<T> guard{state};
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      state->complete({});
    } else {
      state->complete(co_await std::move(task));
    }
  } catch (...) {
    state->complete(
        std::unexpected(task_failure(std::current_exception(), state->cancel_requested(), where)));
  }
}

}  // namespace internal

template <class T>
JoinHandle<T> Runtime::spawn(Task<T> task, std::source_location where) {
  std::shared_ptr<internal::JoinState<T>> state;
  const bool started = lot_->run_if_open([&] {
    asio::any_io_executor strand = asio::make_strand(*io_);
    state = std::make_shared<internal::JoinState<T>>(strand, lot_);
    // Posted, never dispatched: spawned from a worker, the task would otherwise start here, in
    // its spawner's frame and under the lot's lock, which its first wait takes again. A cancel
    // posts to the same strand after this, so it finds the task started.
    asio::post(strand, [strand, state, where,
                        joined = internal::run_joined(std::move(task), state, where)]() mutable {
      asio::co_spawn(strand, std::move(joined),
                     asio::bind_cancellation_slot(state->cancellation_slot(),
                                                  [state, where](std::exception_ptr error) {
                                                    if (error) logging::log_panic(error, where);
                                                  }));
    });
  });
  if (!started) {
    state = std::make_shared<internal::JoinState<T>>(asio::any_io_executor{}, nullptr);
    state->complete(std::unexpected(TaskError{"runtime shut down"}));
  }
  return JoinHandle<T>(std::move(state));
}

template <class T>
std::expected<T, TaskError> Runtime::block_on(Task<T> task, std::source_location where) {
  if (on_worker_thread()) {
    return std::unexpected(TaskError{"refused to block a worker thread on a task"});
  }
  return spawn(std::move(task), where).wait();
}

template <class F>
Task<std::expected<std::invoke_result_t<F>, TaskError>> spawn_blocking(F job,
                                                                       std::source_location where) {
  using R = std::invoke_result_t<F>;
  using Result = std::expected<R, TaskError>;
  Runtime* runtime = Runtime::current();
  if (runtime == nullptr) {
    co_return std::unexpected(TaskError{"spawn_blocking called outside a runtime"});
  }
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(Result)>(
      [runtime, where](auto handler, F job) {
        // When the pool refuses the job (shutdown), dropping it drops `handler`, which abandons
        // the waiting task.
        (void)runtime->submit_blocking(
            [handler = std::move(handler), job = std::optional<F>(std::move(job)),
             where]() mutable {
              Result result = internal::invoke_catching<R>(*job, where);
              // What the job captured is released before its waiter resumes, not after.
              job.reset();
              auto executor = asio::get_associated_executor(handler);
              asio::post(executor,
                         [handler = std::move(handler), result = std::move(result)]() mutable {
                           std::move(handler)(std::move(result));
                         });
            });
      },
      asio::use_awaitable, std::move(job));
}

template <class T>
Task<std::expected<T, TimeoutError>> with_timeout(Task<T> task,
                                                  std::chrono::steady_clock::duration duration) {
  using namespace asio::experimental::awaitable_operators;
  if constexpr (std::is_void_v<T>) {
    auto outcome = co_await (std::move(task) || sleep_for(duration));
    if (outcome.index() == 0) co_return std::expected<void, TimeoutError>{};
  } else {
    auto outcome = co_await (std::move(task) || sleep_for(duration));
    if (outcome.index() == 0) co_return std::move(std::get<0>(outcome));
  }
  co_return std::unexpected(TimeoutError{duration});
}

template <class T>
std::expected<T, TaskError> block_on_current(Task<T> task, std::source_location where) {
  if (Runtime* runtime = Runtime::current()) return runtime->block_on(std::move(task), where);
  // A plain thread in a runtime's context holds the runtime only to start the task, not while
  // it waits: a runtime shut down or dropped meanwhile abandons the wait instead of hanging it.
  if (std::shared_ptr<Runtime> entered = internal::entered_runtime()) {
    JoinHandle<T> handle = entered->spawn(std::move(task), where);
    entered.reset();
    return handle.wait();
  }
  return std::unexpected(TaskError{"block_on_current called outside a runtime"});
}

}  // namespace tolvane::platform::runtime
