#pragma once

// A channel for exactly one value: one sender, one receiver.

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/runtime/internal/wait.hpp"
#include "platform/runtime/task.hpp"

namespace tolvane::platform::runtime {

namespace internal {

template <class T>
class OneshotState {
 public:
  bool send(T value) {
    Resumer<std::optional<T>> receiver;
    {
      std::lock_guard lock(mutex_);
      if (sent_ || !receiver_alive_) return false;
      sent_ = true;
      receiver = waiters_.take_first();
      if (!receiver) {
        value_.emplace(std::move(value));
        return true;
      }
    }
    receiver(std::error_code{}, std::optional<T>(std::move(value)));
    return true;
  }

  void drop_sender() {
    Resumer<std::optional<T>> receiver;
    {
      std::lock_guard lock(mutex_);
      sender_alive_ = false;
      if (sent_) return;
      receiver = waiters_.take_first();
    }
    if (receiver) receiver(std::error_code{}, std::optional<T>());
  }

  void drop_receiver() {
    std::optional<T> dropped;
    std::lock_guard lock(mutex_);
    receiver_alive_ = false;
    dropped.swap(value_);
  }

  [[nodiscard]] std::optional<T> try_take() {
    std::lock_guard lock(mutex_);
    return std::exchange(value_, std::nullopt);
  }

  [[nodiscard]] bool receiver_alive() {
    std::lock_guard lock(mutex_);
    return receiver_alive_;
  }

  // The waiting interface of internal/wait.hpp.
  std::mutex& mutex() { return mutex_; }
  std::optional<std::optional<T>> poll_locked() {
    if (value_) return std::optional<std::optional<T>>(std::exchange(value_, std::nullopt));
    if (sent_ || !sender_alive_) return std::optional<std::optional<T>>(std::in_place);
    return std::nullopt;
  }
  void park_locked(std::shared_ptr<Parked<std::optional<T>>> parked) {
    waiters_.push(std::move(parked));
  }
  void unpark_locked(const Parked<std::optional<T>>& parked) { waiters_.erase(parked); }

 private:
  std::mutex mutex_;
  std::optional<T> value_;
  bool sent_ = false;
  bool sender_alive_ = true;
  bool receiver_alive_ = true;
  WaitQueue<std::optional<T>> waiters_;
};

}  // namespace internal

// Sends the one value. Move-only; destroying it unsent tells the receiver that no value comes.
template <class T>
class OneshotSender {
 public:
  explicit OneshotSender(std::shared_ptr<internal::OneshotState<T>> state)
      : state_(std::move(state)) {}
  OneshotSender(OneshotSender&&) noexcept = default;
  OneshotSender& operator=(OneshotSender&& other) noexcept {
    if (this != &other) {
      reset();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~OneshotSender() { reset(); }

  // Hands the value to the receiver; false when the receiver is gone or a value was already
  // sent. Any thread; never blocks.
  bool send(T value) { return state_ && state_->send(std::move(value)); }

  // Whether the receiver is gone (a reply nobody waits for need not be made).
  [[nodiscard]] bool is_closed() const { return !state_ || !state_->receiver_alive(); }

 private:
  void reset() {
    if (state_) std::exchange(state_, nullptr)->drop_sender();
  }

  std::shared_ptr<internal::OneshotState<T>> state_;
};

// Receives the one value. Move-only.
template <class T>
class OneshotReceiver {
 public:
  explicit OneshotReceiver(std::shared_ptr<internal::OneshotState<T>> state)
      : state_(std::move(state)) {}
  OneshotReceiver(OneshotReceiver&&) noexcept = default;
  OneshotReceiver& operator=(OneshotReceiver&& other) noexcept {
    if (this != &other) {
      reset();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~OneshotReceiver() { reset(); }

  // Waits in a task for the value; nothing when the sender was dropped without sending (or the
  // value was already received). Cancellable.
  [[nodiscard]] Task<std::optional<T>> receive() {
    if (!state_) co_return std::nullopt;
    co_return co_await internal::wait_on<std::optional<T>>(state_);
  }

  // The value if it has arrived; never blocks.
  [[nodiscard]] std::optional<T> try_receive() {
    return state_ ? state_->try_take() : std::nullopt;
  }

  // Blocks the calling thread until the value arrives or the sender is dropped. For threads
  // that are not workers (a worker that blocks here stalls the tasks queued behind it); gives
  // nothing at once on a worker, or when the runtime of the calling thread shuts down.
  [[nodiscard]] std::optional<T> wait() {
    if (!state_ || on_worker_thread()) return std::nullopt;
    std::optional<std::optional<T>> result =
        internal::wait_blocking<std::optional<T>>(state_, internal::current_parking_lot());
    return result ? std::move(*result) : std::nullopt;
  }

 private:
  void reset() {
    if (state_) std::exchange(state_, nullptr)->drop_receiver();
  }

  std::shared_ptr<internal::OneshotState<T>> state_;
};

template <class T>
struct Oneshot {
  using Sender = OneshotSender<T>;
  using Receiver = OneshotReceiver<T>;
};

// A new one-shot channel: `auto [sender, receiver] = make_oneshot<T>();`
template <class T>
[[nodiscard]] std::pair<OneshotSender<T>, OneshotReceiver<T>> make_oneshot() {
  auto state = std::make_shared<internal::OneshotState<T>>();
  return {OneshotSender<T>(state), OneshotReceiver<T>(state)};
}

}  // namespace tolvane::platform::runtime
