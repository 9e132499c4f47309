#pragma once

// The handle of a task started with Runtime::spawn.

#include <atomic>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/post.hpp>

#include "platform/runtime/internal/wait.hpp"
#include "platform/runtime/task.hpp"

namespace tolvane::platform::runtime {

namespace internal {

// Completed once, by the task (its result or failure) or by its abandonment.
template <class T>
class JoinState : public std::enable_shared_from_this<JoinState<T>> {
 public:
  using Result = std::expected<T, TaskError>;

  JoinState(asio::any_io_executor strand, std::shared_ptr<ParkingLot> lot)
      : strand_(std::move(strand)), lot_(std::move(lot)) {}

  void complete(Result result) {
    Resumer<Result> joiner;
    asio::any_io_executor strand;
    {
      std::lock_guard lock(mutex_);
      if (finished_) return;
      finished_ = true;
      joiner = joiners_.take_first();
      if (!joiner) result_ = std::move(result);
      // The strand belongs to the runtime's I/O context: a handle may outlive the runtime, the
      // strand must not. Every task finishes, at the latest while that context is torn down.
      strand = std::move(strand_);
      strand_ = asio::any_io_executor{};
    }
    if (joiner) joiner(std::error_code{}, std::move(result));
  }

  // Asks the task to stop at its next cancellable wait. Any thread.
  void cancel() {
    cancel_requested_.store(true, std::memory_order_release);
    std::lock_guard lock(mutex_);
    if (finished_ || !lot_) return;
    // The signal may only be emitted on the task's strand; once shutdown has begun the task is
    // being abandoned anyway.
    (void)lot_->run_if_open([&] {
      asio::post(strand_, [self = this->shared_from_this()] {
        self->signal_.emit(asio::cancellation_type::terminal);
      });
    });
  }

  [[nodiscard]] bool cancel_requested() const noexcept {
    return cancel_requested_.load(std::memory_order_acquire);
  }
  [[nodiscard]] bool finished() {
    std::lock_guard lock(mutex_);
    return finished_;
  }
  [[nodiscard]] asio::cancellation_slot cancellation_slot() { return signal_.slot(); }
  [[nodiscard]] const std::shared_ptr<ParkingLot>& lot() const noexcept { return lot_; }

  // The waiting interface of internal/wait.hpp.
  std::mutex& mutex() { return mutex_; }
  std::optional<Result> poll_locked() {
    if (!finished_) return std::nullopt;
    if (result_) return std::exchange(result_, std::nullopt);
    return Result(std::unexpected(TaskError{"task already joined"}));
  }
  void park_locked(std::shared_ptr<Parked<Result>> parked) { joiners_.push(std::move(parked)); }
  void unpark_locked(const Parked<Result>& parked) { joiners_.erase(parked); }

 private:
  std::mutex mutex_;
  bool finished_ = false;
  std::optional<Result> result_;
  WaitQueue<Result> joiners_;
  asio::cancellation_signal signal_;
  std::atomic<bool> cancel_requested_{false};
  asio::any_io_executor strand_;
  std::shared_ptr<ParkingLot> lot_;
};

}  // namespace internal

// Awaiting join() gives the task's result, or a TaskError when it threw, was cancelled or was
// abandoned at shutdown. Dropping the handle detaches the task, which runs on. Copyable; every
// copy refers to the one task, whose result is handed out once.
template <class T>
class JoinHandle {
 public:
  using Result = std::expected<T, TaskError>;

  JoinHandle() = default;
  explicit JoinHandle(std::shared_ptr<internal::JoinState<T>> state) : state_(std::move(state)) {}

  // Waits for the task in a task. A join that is itself cancelled leaves the task running.
  [[nodiscard]] Task<Result> join() const {
    if (!state_) co_return std::unexpected(TaskError{"empty join handle"});
    co_return co_await internal::wait_on<Result>(state_);
  }

  // Waits for the task on a thread that is not a worker of the runtime (a worker would wait for
  // work that it may have to run itself, so the call is refused there with a TaskError).
  [[nodiscard]] Result wait() const {
    if (!state_) return std::unexpected(TaskError{"empty join handle"});
    if (on_worker_thread()) {
      return std::unexpected(TaskError{"refused to wait for a task on a worker thread"});
    }
    std::optional<Result> result = internal::wait_blocking<Result>(state_, state_->lot());
    if (!result) return std::unexpected(TaskError{"runtime shut down"});
    return std::move(*result);
  }

  // Requests cancellation: the task's next cancellable wait (timer, semaphore, channel, join)
  // throws operation_aborted, and the task ends with TaskError "task cancelled" unless it
  // catches that. Any thread; no effect on a finished task.
  void cancel() const {
    if (state_) state_->cancel();
  }

  [[nodiscard]] bool is_finished() const { return !state_ || state_->finished(); }

 private:
  std::shared_ptr<internal::JoinState<T>> state_;
};

}  // namespace tolvane::platform::runtime
