#include "platform/runtime/runtime.hpp"

#include <exception>
#include <system_error>

#include "platform/logging/log.hpp"
#include "platform/logging/panic.hpp"

namespace tolvane::platform::runtime {

using namespace tolvane::platform::logging;

namespace {

constexpr std::string_view kLogTarget = "tolvane_platform::runtime";

enum class ThreadRole { None, Worker, Blocking };

thread_local Runtime* current_runtime = nullptr;
thread_local ThreadRole current_role = ThreadRole::None;
// A plain thread's entered context (RuntimeContextGuard): the runtime by a weak handle, and its
// parking lot, which outlives it, so that waits there end once it shuts down.
thread_local bool context_entered = false;
thread_local std::weak_ptr<Runtime> entered_context;
thread_local std::shared_ptr<internal::ParkingLot> entered_lot;

}  // namespace

bool on_worker_thread() noexcept {
  return current_role == ThreadRole::Worker;
}
bool on_blocking_thread() noexcept {
  return current_role == ThreadRole::Blocking;
}

namespace internal {
std::shared_ptr<ParkingLot> current_parking_lot() noexcept {
  if (current_runtime != nullptr) return current_runtime->parking_lot();
  return entered_lot;
}

std::shared_ptr<Runtime> entered_runtime() noexcept {
  return entered_context.lock();
}
}  // namespace internal

std::expected<RuntimeContextGuard, TaskError> RuntimeContextGuard::enter(
    std::weak_ptr<Runtime> runtime) {
  if (current_role != ThreadRole::None) {
    return std::unexpected(TaskError{"a runtime's own thread cannot enter a runtime context"});
  }
  if (context_entered)
    return std::unexpected(TaskError{"this thread is already in a runtime context"});
  std::shared_ptr<Runtime> alive = runtime.lock();
  if (!alive) return std::unexpected(TaskError{"runtime is gone"});
  context_entered = true;
  entered_context = std::move(runtime);
  entered_lot = alive->parking_lot();
  return RuntimeContextGuard();
}

RuntimeContextGuard::~RuntimeContextGuard() {
  if (!entered_) return;
  context_entered = false;
  entered_context.reset();
  entered_lot.reset();
}

Runtime::Runtime(const RuntimeOptions& options)
    : options_(options),
      lot_(std::make_shared<internal::ParkingLot>()),
      io_(std::make_unique<asio::io_context>(
          static_cast<int>(options.worker_threads == 0 ? 1 : options.worker_threads))),
      work_(asio::make_work_guard(*io_)),
      blocking_(options.max_blocking_threads, options.blocking_idle, [this] {
        threads::set_current_thread_name("tolvane-blocker");
        current_runtime = this;
        current_role = ThreadRole::Blocking;
      }) {}

std::expected<std::shared_ptr<Runtime>, std::string> Runtime::create(RuntimeOptions options) {
  if (options.worker_threads == 0) options.worker_threads = 1;
  std::shared_ptr<Runtime> runtime(new Runtime(options));
  try {
    runtime->workers_.reserve(options.worker_threads);
    for (std::size_t i = 0; i < options.worker_threads; ++i) {
      runtime->workers_.emplace_back([raw = runtime.get()] { raw->worker_main(); });
    }
  } catch (const std::system_error& error) {
    return std::unexpected(
        fmt::format("cannot start the runtime's worker threads: {}", error.what()));
  }
  log_debug(kLogTarget, "runtime started with {} workers, at most {} blocking threads",
            options.worker_threads, options.max_blocking_threads);
  return runtime;
}

Runtime::~Runtime() {
  shutdown();
}

Runtime* Runtime::current() noexcept {
  return current_runtime;
}

asio::any_io_executor Runtime::executor() const {
  return io_ ? io_->get_executor() : inert_.get_executor();
}

bool Runtime::submit_blocking(std::move_only_function<void()> job) {
  return blocking_.submit(std::move(job));
}

void Runtime::worker_main() {
  threads::set_current_thread_name("tolvane-worker");
  current_runtime = this;
  current_role = ThreadRole::Worker;
  for (;;) {
    try {
      io_->run();
      return;
    } catch (...) {
      // A handler that threw: the pool goes on.
      logging::log_panic(std::current_exception());
    }
  }
}

void Runtime::shutdown() {
  if (current_runtime == this) {
    log_error(kLogTarget, "refused to shut the runtime down from one of its own threads");
    return;
  }
  std::lock_guard lock(shutdown_mutex_);
  if (shut_down_) return;
  shut_down_ = true;

  // 1. No task runs any more.
  work_.reset();
  io_->stop();
  for (std::thread& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
  // 2. Whatever still waits (tasks in primitives, threads in block_on) is abandoned: waiting
  //    threads wake with an error, and nothing new may be spawned or parked.
  lot_->abandon_all();
  // 3. Blocking jobs not yet started are dropped; running ones finish (a block_on_current in them
  //    is refused now).
  blocking_.shutdown();
  // 4. Resumes taken out before step 2 are still being delivered by other threads; once they are
  //    in, the queue can go, destroying the abandoned tasks' frames.
  lot_->wait_idle();
  io_.reset();
  log_debug(kLogTarget, "runtime shut down");
}

Task<void> sleep_for(std::chrono::steady_clock::duration duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace tolvane::platform::runtime
