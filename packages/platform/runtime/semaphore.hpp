#pragma once

// A counting semaphore for tasks: permits are handed out in the order the tasks asked for them.

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/runtime/internal/wait.hpp"
#include "platform/runtime/task.hpp"

namespace tolvane::platform::runtime {

class SemaphorePermit;

namespace internal {

class SemaphoreState : public std::enable_shared_from_this<SemaphoreState> {
 public:
  explicit SemaphoreState(std::size_t permits) : available_(permits) {}

  void release();
  [[nodiscard]] std::optional<SemaphorePermit> try_acquire();
  [[nodiscard]] std::size_t available();
  void close();

  // The waiting interface of internal/wait.hpp.
  std::mutex& mutex() { return mutex_; }
  std::optional<SemaphorePermit> poll_locked();
  void park_locked(std::shared_ptr<Parked<SemaphorePermit>> parked);
  void unpark_locked(const Parked<SemaphorePermit>& parked);

 private:
  std::mutex mutex_;
  std::size_t available_;
  WaitQueue<SemaphorePermit> waiters_;
};

}  // namespace internal

// One permit; given back when destroyed. Move-only; an empty (default or moved-from) permit gives
// nothing back. It may outlive its semaphore.
class SemaphorePermit {
 public:
  SemaphorePermit() = default;
  SemaphorePermit(SemaphorePermit&&) noexcept = default;
  SemaphorePermit& operator=(SemaphorePermit&& other) noexcept;
  ~SemaphorePermit();

  [[nodiscard]] explicit operator bool() const noexcept { return static_cast<bool>(state_); }

 private:
  friend class internal::SemaphoreState;
  explicit SemaphorePermit(std::shared_ptr<internal::SemaphoreState> state)
      : state_(std::move(state)) {}

  std::shared_ptr<internal::SemaphoreState> state_;
};

// Safe for use by any number of tasks and threads. Destroying the semaphore fails its waiting
// tasks with operation_aborted; permits still held stay valid.
class AsyncSemaphore {
 public:
  explicit AsyncSemaphore(std::size_t permits);
  ~AsyncSemaphore();
  AsyncSemaphore(const AsyncSemaphore&) = delete;
  AsyncSemaphore& operator=(const AsyncSemaphore&) = delete;

  // Waits for a permit, first come first served. Cancellable: a cancelled waiter leaves the queue
  // and takes no permit with it; a permit handed to a task that is abandoned before it resumes
  // goes back to the semaphore.
  [[nodiscard]] Task<SemaphorePermit> acquire();

  // A permit if one is free and nobody is queued for one (no overtaking of waiters).
  [[nodiscard]] std::optional<SemaphorePermit> try_acquire();

  // Permits free now.
  [[nodiscard]] std::size_t available() const;

 private:
  std::shared_ptr<internal::SemaphoreState> state_;
};

}  // namespace tolvane::platform::runtime
