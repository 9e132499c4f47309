#pragma once

// How a task (or a plain thread) waits for one of the runtime's primitives: semaphore, channels,
// join handles.
//
// A waiter is a `Parked<R>` held in the primitive's `WaitQueue<R>`. Its resume function is taken
// out exactly once: by the primitive (with a value), by cancellation of the waiting task, by the
// runtime's shutdown, or by its own destruction (the last three resume with operation_aborted).
// So a cancelled or abandoned waiter never keeps a value that the primitive handed to it: the
// primitive only hands a value over after it has taken the resume function itself.
//
// A primitive's shared state `S` offers, for `wait_on<R>(shared_ptr<S>)`:
//   std::mutex& mutex();                 guards the three below
//   std::optional<R> poll_locked();      a result ready now, or nothing to wait for it
//   void park_locked(std::shared_ptr<Parked<R>>);
//   void unpark_locked(const Parked<R>&);  the waiter was cancelled: forget it

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/error.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include "platform/runtime/task.hpp"

namespace tolvane::platform::runtime::internal {

template <class R>
using Resume = std::move_only_function<void(std::error_code, std::optional<R>)>;

class ParkedBase {
 public:
  ParkedBase() = default;
  ParkedBase(const ParkedBase&) = delete;
  ParkedBase& operator=(const ParkedBase&) = delete;
  virtual ~ParkedBase() = default;

  // Resumes the waiter with operation_aborted unless something else already resumed it.
  virtual void abandon() noexcept = 0;
};

// The waiters parked while a runtime runs. At shutdown, once no worker runs any more, every one
// still parked is abandoned, so nothing waits for a runtime that is gone; the runtime then waits
// until every resume taken out of a waiter has been delivered before it destroys the queue those
// resumes post to.
class ParkingLot {
 public:
  // False when the lot is closed (the runtime is shutting down): the caller must not wait.
  [[nodiscard]] bool add(const std::shared_ptr<ParkedBase>& parked);
  // The waiter's resume function was taken out: it leaves the lot and counts as in flight until
  // release_claim.
  void claim(const ParkedBase* parked) noexcept;
  void release_claim() noexcept;

  // Runs `f` under the lot's lock unless the lot is closed; tells whether it ran. Work posted to
  // the runtime from threads of its own and of others goes through here, so that nothing is
  // posted once shutdown has begun.
  template <class F>
  bool run_if_open(F&& f) {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    std::forward<F>(f)();
    return true;
  }

  // Closes the lot and abandons every waiter in it.
  void abandon_all() noexcept;
  // Waits until no resume is in flight.
  void wait_idle() noexcept;

 private:
  std::mutex mutex_;
  std::unordered_map<const ParkedBase*, std::weak_ptr<ParkedBase>> parked_;
  bool closed_ = false;
  std::atomic<std::size_t> in_flight_{0};
};

// The lot of the runtime whose worker or blocking thread calls; empty on other threads.
[[nodiscard]] std::shared_ptr<ParkingLot> current_parking_lot() noexcept;

// A resume function taken out of a waiter; call it once, outside the primitive's lock.
template <class R>
class Resumer {
 public:
  Resumer() = default;
  Resumer(Resume<R> resume, std::shared_ptr<ParkingLot> lot)
      : resume_(std::move(resume)), lot_(std::move(lot)) {}
  Resumer(Resumer&&) noexcept = default;
  Resumer& operator=(Resumer&& other) noexcept {
    release();
    resume_ = std::exchange(other.resume_, {});
    lot_ = std::move(other.lot_);
    return *this;
  }
  ~Resumer() { release(); }

  explicit operator bool() const noexcept { return static_cast<bool>(resume_); }

  void operator()(std::error_code ec, std::optional<R> value) {
    {
      Resume<R> resume = std::exchange(resume_, {});
      resume(ec, std::move(value));
    }
    release();
  }

 private:
  void release() noexcept {
    resume_ = {};
    if (std::shared_ptr<ParkingLot> lot = std::move(lot_)) lot->release_claim();
  }

  Resume<R> resume_;
  std::shared_ptr<ParkingLot> lot_;
};

template <class R>
class Parked final : public ParkedBase {
 public:
  Parked(std::shared_ptr<ParkingLot> lot, Resume<R> resume)
      : lot_(std::move(lot)), resume_(std::move(resume)) {}

  ~Parked() override { abandon(); }

  // The resume function, once: empty when the waiter was already resumed.
  [[nodiscard]] Resumer<R> take() noexcept {
    if (claimed_.exchange(true, std::memory_order_acq_rel)) return {};
    if (lot_) lot_->claim(this);
    return Resumer<R>(std::move(resume_), lot_);
  }

  void abandon() noexcept override {
    if (Resumer<R> resume = take()) resume(asio::error::operation_aborted, std::nullopt);
  }

  [[nodiscard]] bool resumed() const noexcept { return claimed_.load(std::memory_order_acquire); }

 private:
  std::shared_ptr<ParkingLot> lot_;
  std::atomic<bool> claimed_{false};
  Resume<R> resume_;
};

// FIFO queue of waiters; every call under the owning primitive's mutex.
template <class R>
class WaitQueue {
 public:
  void push(std::shared_ptr<Parked<R>> parked) { queue_.push_back(std::move(parked)); }

  void erase(const Parked<R>& parked) {
    auto it = std::find_if(queue_.begin(), queue_.end(),
                           [&](const auto& entry) { return entry.get() == &parked; });
    if (it != queue_.end()) queue_.erase(it);
  }

  // The resume function of the first waiter still waiting, which leaves the queue; empty when
  // there is none.
  [[nodiscard]] Resumer<R> take_first() {
    while (!queue_.empty()) {
      std::shared_ptr<Parked<R>> parked = std::move(queue_.front());
      queue_.pop_front();
      if (Resumer<R> resume = parked->take()) return resume;
    }
    return {};
  }

  // Whether no waiter is still waiting. Waiters abandoned in place are dropped from the front.
  [[nodiscard]] bool empty() {
    while (!queue_.empty() && queue_.front()->resumed()) queue_.pop_front();
    return queue_.empty();
  }

  // Empties the queue; the caller drops the result after unlocking, which aborts the waiters.
  [[nodiscard]] std::deque<std::shared_ptr<Parked<R>>> release() { return std::move(queue_); }

 private:
  std::deque<std::shared_ptr<Parked<R>>> queue_;
};

template <class Handler, class R>
void post_resume(Handler handler, std::error_code ec, std::optional<R> value) {
  auto executor = asio::get_associated_executor(handler);
  asio::post(executor, [handler = std::move(handler), ec, value = std::move(value)]() mutable {
    std::move(handler)(ec, std::move(value));
  });
}

template <class R, class State, class Handler>
void park_task(const std::shared_ptr<State>& state, Handler handler) {
  auto slot = asio::get_associated_cancellation_slot(handler);
  std::unique_lock lock(state->mutex());
  if (std::optional<R> ready = state->poll_locked()) {
    lock.unlock();
    post_resume(std::move(handler), std::error_code{}, std::move(ready));
    return;
  }
  std::shared_ptr<ParkingLot> lot = current_parking_lot();
  auto parked = std::make_shared<Parked<R>>(
      lot, [handler = std::move(handler)](std::error_code ec, std::optional<R> value) mutable {
        // Always through the task's executor: the primitive may resume it while holding locks of
        // its own caller.
        post_resume(std::move(handler), ec, std::move(value));
      });
  if (lot && !lot->add(parked)) {
    lock.unlock();
    parked->abandon();
    return;
  }
  state->park_locked(parked);
  if (slot.is_connected()) {
    slot.assign([weak_state = std::weak_ptr<State>(state),
                 weak_parked = std::weak_ptr<Parked<R>>(parked)](asio::cancellation_type) {
      std::shared_ptr<Parked<R>> parked = weak_parked.lock();
      if (!parked) return;
      Resumer<R> resume;
      if (std::shared_ptr<State> state = weak_state.lock()) {
        std::lock_guard guard(state->mutex());
        resume = parked->take();
        if (resume) state->unpark_locked(*parked);
      } else {
        resume = parked->take();
      }
      if (resume) resume(asio::error::operation_aborted, std::nullopt);
    });
  }
}

// Waits in a task until the primitive gives a result. Throws asio::system_error with
// operation_aborted when the task is cancelled or the wait is abandoned.
template <class R, class State>
Task<R> wait_on(std::shared_ptr<State> state) {
  {
    std::unique_lock lock(state->mutex());
    if (std::optional<R> ready = state->poll_locked()) co_return std::move(*ready);
  }
  std::optional<R> value = co_await asio::async_initiate<const asio::use_awaitable_t<>&,
                                                         void(std::error_code, std::optional<R>)>(
      [&state](auto handler) { park_task<R>(state, std::move(handler)); }, asio::use_awaitable);
  co_return std::move(*value);
}

// Waits on the calling thread until the primitive gives a result; nothing when the wait is
// abandoned (the runtime of `lot` shut down). `lot`: the runtime the result depends on, if any.
template <class R, class State>
std::optional<R> wait_blocking(const std::shared_ptr<State>& state,
                               std::shared_ptr<ParkingLot> lot) {
  struct Signal {
    std::mutex mutex;
    std::condition_variable ready;
    bool done = false;
    std::optional<R> value;
  };
  auto signal = std::make_shared<Signal>();
  {
    std::unique_lock lock(state->mutex());
    if (std::optional<R> ready = state->poll_locked()) return ready;
    auto parked =
        std::make_shared<Parked<R>>(lot, [signal](std::error_code, std::optional<R> value) {
          std::lock_guard guard(signal->mutex);
          signal->value = std::move(value);
          signal->done = true;
          signal->ready.notify_all();
        });
    if (lot && !lot->add(parked)) return std::nullopt;
    state->park_locked(std::move(parked));
  }
  std::unique_lock lock(signal->mutex);
  signal->ready.wait(lock, [&] { return signal->done; });
  return std::move(signal->value);
}

}  // namespace tolvane::platform::runtime::internal
