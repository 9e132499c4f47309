#pragma once

// An unbounded channel: any number of senders, one receiver. The receiver drains it either from a
// task (recv) or without waiting (try_recv), as the frame loop does; a wake callback runs after
// every send so that the receiving side (the UI) can ask for a repaint.

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/runtime/internal/wait.hpp"
#include "platform/runtime/task.hpp"

namespace tolvane::platform::runtime {

namespace internal {

template <class T>
class ChannelState {
 public:
  explicit ChannelState(std::function<void()> wake) : wake_(std::move(wake)) {}

  bool send(T value) {
    Resumer<std::optional<T>> receiver;
    {
      std::lock_guard lock(mutex_);
      if (!receiver_alive_) return false;
      receiver = waiters_.take_first();
      if (!receiver) queue_.push_back(std::move(value));
    }
    if (receiver) receiver(std::error_code{}, std::optional<T>(std::move(value)));
    if (wake_) wake_();
    return true;
  }

  void add_sender() {
    std::lock_guard lock(mutex_);
    ++senders_;
  }

  void drop_sender() {
    Resumer<std::optional<T>> receiver;
    {
      std::lock_guard lock(mutex_);
      if (--senders_ != 0) return;
      receiver = waiters_.take_first();
    }
    if (receiver) receiver(std::error_code{}, std::optional<T>());
  }

  void drop_receiver() {
    std::deque<T> dropped;
    std::lock_guard lock(mutex_);
    receiver_alive_ = false;
    dropped.swap(queue_);
  }

  [[nodiscard]] std::optional<T> try_take() {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) return std::nullopt;
    T value = std::move(queue_.front());
    queue_.pop_front();
    return value;
  }

  [[nodiscard]] bool receiver_alive() {
    std::lock_guard lock(mutex_);
    return receiver_alive_;
  }

  // The waiting interface of internal/wait.hpp.
  std::mutex& mutex() { return mutex_; }
  std::optional<std::optional<T>> poll_locked() {
    if (!queue_.empty()) {
      std::optional<std::optional<T>> value(std::in_place, std::move(queue_.front()));
      queue_.pop_front();
      return value;
    }
    if (senders_ == 0) return std::optional<std::optional<T>>(std::in_place);
    return std::nullopt;
  }
  void park_locked(std::shared_ptr<Parked<std::optional<T>>> parked) {
    waiters_.push(std::move(parked));
  }
  void unpark_locked(const Parked<std::optional<T>>& parked) { waiters_.erase(parked); }

 private:
  std::mutex mutex_;
  std::deque<T> queue_;
  std::size_t senders_ = 1;
  bool receiver_alive_ = true;
  WaitQueue<std::optional<T>> waiters_;
  const std::function<void()> wake_;
};

}  // namespace internal

// Copyable: every copy is one more sender. Any thread; never blocks.
template <class T>
class ChannelSender {
 public:
  explicit ChannelSender(std::shared_ptr<internal::ChannelState<T>> state)
      : state_(std::move(state)) {}
  ChannelSender(const ChannelSender& other) : state_(other.state_) {
    if (state_) state_->add_sender();
  }
  ChannelSender(ChannelSender&&) noexcept = default;
  ChannelSender& operator=(ChannelSender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~ChannelSender() {
    if (state_) state_->drop_sender();
  }

  // Queues the value and then calls the wake callback; false when the receiver is gone.
  bool send(T value) { return state_ && state_->send(std::move(value)); }

  // Whether the receiver is gone.
  [[nodiscard]] bool is_closed() const { return !state_ || !state_->receiver_alive(); }

 private:
  std::shared_ptr<internal::ChannelState<T>> state_;
};

// Move-only. One task (or the frame loop) receives at a time.
template <class T>
class ChannelReceiver {
 public:
  explicit ChannelReceiver(std::shared_ptr<internal::ChannelState<T>> state)
      : state_(std::move(state)) {}
  ChannelReceiver(ChannelReceiver&&) noexcept = default;
  ChannelReceiver& operator=(ChannelReceiver&& other) noexcept {
    if (this != &other) {
      reset();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~ChannelReceiver() { reset(); }

  // The next value if one is queued; never blocks.
  [[nodiscard]] std::optional<T> try_recv() { return state_ ? state_->try_take() : std::nullopt; }

  // Waits in a task for the next value; nothing once every sender is gone and the queue is
  // empty. Cancellable: a receive cancelled before a value was handed to it takes none.
  [[nodiscard]] Task<std::optional<T>> recv() {
    if (!state_) co_return std::nullopt;
    co_return co_await internal::wait_on<std::optional<T>>(state_);
  }

  // Blocks the calling thread for the next value; nothing once every sender is gone and the
  // queue is empty. For threads that are not workers (a worker that blocks here stalls the tasks
  // queued behind it): gives nothing at once on a worker, or when the runtime of the calling
  // thread (its own, or the context it entered) shuts down.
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

  std::shared_ptr<internal::ChannelState<T>> state_;
};

template <class T>
struct Channel {
  using Sender = ChannelSender<T>;
  using Receiver = ChannelReceiver<T>;
};

// A new channel: `auto [tx, rx] = make_channel<T>(wake);`. `wake` (optional) runs on the sending
// thread after every successful send; it must be safe to call from any thread.
template <class T>
[[nodiscard]] std::pair<ChannelSender<T>, ChannelReceiver<T>> make_channel(
    std::function<void()> wake = {}) {
  auto state = std::make_shared<internal::ChannelState<T>>(std::move(wake));
  return {ChannelSender<T>(state), ChannelReceiver<T>(state)};
}

}  // namespace tolvane::platform::runtime
