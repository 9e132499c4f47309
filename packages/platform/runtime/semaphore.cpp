/*
 * Hands each released permit to the longest-waiting task and counts it as free only when nobody
 * waits. One mutex guards both the count and the queue; the `_locked` methods need it held by
 * their caller. Each permit shares ownership of the state, so it can be given back after the
 * semaphore is gone.
 */
#include "platform/runtime/semaphore.hpp"

namespace tolvane::platform::runtime {

namespace internal {

void SemaphoreState::release() {
  // Called only after the lock is dropped: a permit destroyed during the call re-enters release(),
  // which locks the same non-recursive mutex.
  Resumer<SemaphorePermit> next;
  {
    std::lock_guard lock(mutex_);
    next = waiters_.take_first();
    if (!next) {
      // With none free and two tasks waiting, two releases leave the count at 0 and a third makes
      // it 1.
      ++available_;
      return;
    }
  }
  // The permit goes straight to the first waiter; if that task is gone before it resumes, the
  // permit is destroyed with its resume and comes back here.
  next(std::error_code{}, SemaphorePermit(shared_from_this()));
}

std::optional<SemaphorePermit> SemaphoreState::try_acquire() {
  std::lock_guard lock(mutex_);
  return poll_locked();
}

std::size_t SemaphoreState::available() {
  std::lock_guard lock(mutex_);
  return available_;
}

void SemaphoreState::close() {
  // Declared outside the locked block so the waiters are destroyed with the mutex free.
  std::deque<std::shared_ptr<Parked<SemaphorePermit>>> waiters;
  {
    std::lock_guard lock(mutex_);
    waiters = waiters_.release();
  }
  // Dropping the waiters resumes them with operation_aborted.
}

std::optional<SemaphorePermit> SemaphoreState::poll_locked() {
  if (available_ == 0 || !waiters_.empty()) return std::nullopt;
  --available_;
  return SemaphorePermit(shared_from_this());
}

void SemaphoreState::park_locked(std::shared_ptr<Parked<SemaphorePermit>> parked) {
  waiters_.push(std::move(parked));
}

void SemaphoreState::unpark_locked(const Parked<SemaphorePermit>& parked) {
  waiters_.erase(parked);
}

}  // namespace internal

SemaphorePermit& SemaphorePermit::operator=(SemaphorePermit&& other) noexcept {
  // Without this check a self-move would give the permit back yet keep `state_`, and the
  // destructor would give it back again.
  if (this != &other) {
    if (state_) state_->release();
    state_ = std::move(other.state_);
  }
  return *this;
}

SemaphorePermit::~SemaphorePermit() {
  if (state_) state_->release();
}

AsyncSemaphore::AsyncSemaphore(std::size_t permits)
    : state_(std::make_shared<internal::SemaphoreState>(permits)) {}

AsyncSemaphore::~AsyncSemaphore() {
  // Held permits can keep the state alive, so the waiters are dropped here instead of with the
  // state.
  state_->close();
}

Task<SemaphorePermit> AsyncSemaphore::acquire() {
  return internal::wait_on<SemaphorePermit>(state_);
}

std::optional<SemaphorePermit> AsyncSemaphore::try_acquire() {
  return state_->try_acquire();
}

std::size_t AsyncSemaphore::available() const {
  return state_->available();
}

}  // namespace tolvane::platform::runtime
