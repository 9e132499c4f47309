#pragma once

// A broadcast channel: every receiver sees every value sent after it subscribed, as long as it
// keeps up. The channel keeps the last `capacity` values; a receiver that falls further behind
// loses the oldest ones and is told how many with Lagged.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "platform/runtime/internal/wait.hpp"
#include "platform/runtime/task.hpp"

namespace tolvane::platform::runtime {

// The receiver fell behind: `skipped` values were overwritten before it read them. The next
// receive gives the oldest value still kept.
struct Lagged {
  std::uint64_t skipped = 0;
};

// Every sender is gone and the receiver has read everything.
struct Closed {};

template <class T>
using BroadcastResult = std::variant<T, Lagged, Closed>;

namespace internal {

template <class T>
class BroadcastReceiverState;

template <class T>
class BroadcastShared {
 public:
  explicit BroadcastShared(std::size_t capacity) : ring_(std::max<std::size_t>(capacity, 1)) {}

  std::size_t send(T value) {
    std::vector<std::pair<Resumer<BroadcastResult<T>>, BroadcastResult<T>>> woken;
    std::size_t receivers = 0;
    {
      std::lock_guard lock(mutex_);
      receivers = receivers_.size();
      if (receivers == 0) return 0;
      ring_[next_ % ring_.size()] = std::move(value);
      ++next_;
      for (BroadcastReceiverState<T>* receiver : receivers_) {
        if (receiver->waiters_.empty()) continue;
        if (Resumer<BroadcastResult<T>> resume = receiver->waiters_.take_first()) {
          woken.emplace_back(std::move(resume), *receiver->poll_locked());
        }
      }
    }
    for (auto& [resume, result] : woken) resume(std::error_code{}, std::move(result));
    return receivers;
  }

  void add_sender() {
    std::lock_guard lock(mutex_);
    ++senders_;
  }

  void drop_sender() {
    std::vector<Resumer<BroadcastResult<T>>> woken;
    {
      std::lock_guard lock(mutex_);
      if (--senders_ != 0) return;
      for (BroadcastReceiverState<T>* receiver : receivers_) {
        while (Resumer<BroadcastResult<T>> resume = receiver->waiters_.take_first()) {
          woken.push_back(std::move(resume));
        }
      }
    }
    // A parked receiver has read everything, so for it the channel is now closed.
    for (auto& resume : woken) resume(std::error_code{}, BroadcastResult<T>(Closed{}));
  }

  std::mutex& mutex() { return mutex_; }

 private:
  friend class BroadcastReceiverState<T>;

  std::mutex mutex_;
  std::vector<std::optional<T>> ring_;
  std::uint64_t next_ = 0;  // sequence number of the next value sent
  std::size_t senders_ = 1;
  std::vector<BroadcastReceiverState<T>*> receivers_;
};

template <class T>
class BroadcastReceiverState {
 public:
  explicit BroadcastReceiverState(std::shared_ptr<BroadcastShared<T>> shared)
      : shared_(std::move(shared)) {
    std::lock_guard lock(shared_->mutex_);
    cursor_ = shared_->next_;
    shared_->receivers_.push_back(this);
  }
  ~BroadcastReceiverState() {
    std::lock_guard lock(shared_->mutex_);
    std::erase(shared_->receivers_, this);
  }
  BroadcastReceiverState(const BroadcastReceiverState&) = delete;
  BroadcastReceiverState& operator=(const BroadcastReceiverState&) = delete;

  // The waiting interface of internal/wait.hpp.
  std::mutex& mutex() { return shared_->mutex_; }
  std::optional<BroadcastResult<T>> poll_locked() {
    const std::uint64_t kept = shared_->ring_.size();
    const std::uint64_t oldest = shared_->next_ > kept ? shared_->next_ - kept : 0;
    if (cursor_ < oldest) {
      const std::uint64_t skipped = oldest - cursor_;
      cursor_ = oldest;
      return BroadcastResult<T>(Lagged{skipped});
    }
    if (cursor_ < shared_->next_) {
      return BroadcastResult<T>(std::in_place_index<0>, *shared_->ring_[cursor_++ % kept]);
    }
    if (shared_->senders_ == 0) return BroadcastResult<T>(Closed{});
    return std::nullopt;
  }
  void park_locked(std::shared_ptr<Parked<BroadcastResult<T>>> parked) {
    waiters_.push(std::move(parked));
  }
  void unpark_locked(const Parked<BroadcastResult<T>>& parked) { waiters_.erase(parked); }

 private:
  friend class BroadcastShared<T>;

  std::shared_ptr<BroadcastShared<T>> shared_;
  std::uint64_t cursor_ = 0;  // sequence number of the next value to read
  WaitQueue<BroadcastResult<T>> waiters_;
};

}  // namespace internal

template <class T>
class BroadcastReceiver;

// Copyable: every copy is one more sender; the channel closes when the last one goes. Any thread;
// never blocks.
template <class T>
class BroadcastSender {
 public:
  // A new channel keeping the last `capacity` values (at least one).
  explicit BroadcastSender(std::size_t capacity)
      : shared_(std::make_shared<internal::BroadcastShared<T>>(capacity)) {}
  BroadcastSender(const BroadcastSender& other) : shared_(other.shared_) {
    if (shared_) shared_->add_sender();
  }
  BroadcastSender(BroadcastSender&&) noexcept = default;
  BroadcastSender& operator=(BroadcastSender other) noexcept {
    std::swap(shared_, other.shared_);
    return *this;
  }
  ~BroadcastSender() {
    if (shared_) shared_->drop_sender();
  }

  // Sends a copy to every receiver; gives the number of receivers (0: nobody subscribed, and the
  // value is dropped).
  std::size_t send(T value) { return shared_ ? shared_->send(std::move(value)) : 0; }

  // A new receiver that sees the values sent from now on.
  [[nodiscard]] BroadcastReceiver<T> subscribe() const;

 private:
  std::shared_ptr<internal::BroadcastShared<T>> shared_;
};

// Move-only. One task (or thread) receives from it at a time.
template <class T>
class BroadcastReceiver {
 public:
  explicit BroadcastReceiver(std::shared_ptr<internal::BroadcastShared<T>> shared)
      : state_(std::make_shared<internal::BroadcastReceiverState<T>>(std::move(shared))) {}

  // The next value, Lagged, or Closed; nothing when no new value has been sent. Never blocks.
  [[nodiscard]] std::optional<BroadcastResult<T>> try_recv() {
    std::lock_guard lock(state_->mutex());
    return state_->poll_locked();
  }

  // Waits in a task for the next value, Lagged, or Closed. Cancellable.
  [[nodiscard]] Task<BroadcastResult<T>> recv() {
    return internal::wait_on<BroadcastResult<T>>(state_);
  }

 private:
  std::shared_ptr<internal::BroadcastReceiverState<T>> state_;
};

template <class T>
BroadcastReceiver<T> BroadcastSender<T>::subscribe() const {
  return BroadcastReceiver<T>(shared_);
}

template <class T>
struct Broadcast {
  using Sender = BroadcastSender<T>;
  using Receiver = BroadcastReceiver<T>;
};

// A new broadcast channel with one receiver: `auto [tx, rx] = make_broadcast<T>(100);`
template <class T>
[[nodiscard]] std::pair<BroadcastSender<T>, BroadcastReceiver<T>> make_broadcast(
    std::size_t capacity) {
  BroadcastSender<T> sender(capacity);
  BroadcastReceiver<T> receiver = sender.subscribe();
  return {std::move(sender), std::move(receiver)};
}

}  // namespace tolvane::platform::runtime
