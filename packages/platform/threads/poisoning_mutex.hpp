#pragma once

// `PoisoningMutex<T>`: a value behind a blocking mutual-exclusion lock that remembers a holder
// which failed. A guard that goes away while an exception propagates (the holder abandoned its
// work half-way, so the value may be half-changed) marks the lock poisoned for good. Later
// holders either refuse the value (`lock`) or take it all the same on purpose
// (`lock_ignoring_poison`), as each caller's rules say.
//
// Any thread. Not re-entrant: a thread that holds a guard must not lock again.

#include <atomic>
#include <exception>
#include <expected>
#include <mutex>
#include <string_view>
#include <utility>

namespace tolvane::platform::threads {

// The text of a refused poisoned lock, wherever it reaches the user or the log.
inline constexpr std::string_view kPoisonedLockText = "poisoned lock: another task failed inside";

// `lock` found the lock poisoned; the lock has been given back.
struct PoisonedLock {
  [[nodiscard]] static constexpr std::string_view text() { return kPoisonedLockText; }
};

template <class T>
class PoisoningMutex {
 public:
  // Holds the lock and reaches the value. Move-only; the lock goes with it and is released when
  // the last owner goes away. Used by one thread.
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          uncaught_at_lock_(other.uncaught_at_lock_) {}
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() {
      // More exceptions in flight than when the lock was taken: the holder is being unwound.
      if (owner_ != nullptr && std::uncaught_exceptions() > uncaught_at_lock_) {
        owner_->poisoned_.store(true);
      }
    }

    [[nodiscard]] T& operator*() const { return owner_->value_; }
    [[nodiscard]] T* operator->() const { return &owner_->value_; }
    // Whether an earlier holder failed (always false for a guard given by `lock`).
    [[nodiscard]] bool poisoned() const { return owner_->poisoned_.load(); }

   private:
    friend class PoisoningMutex;
    Guard(PoisoningMutex* owner, std::unique_lock<std::mutex> lock)
        : owner_(owner), lock_(std::move(lock)), uncaught_at_lock_(std::uncaught_exceptions()) {}

    PoisoningMutex* owner_;
    std::unique_lock<std::mutex> lock_;
    int uncaught_at_lock_;
  };

  template <class... Args>
  explicit PoisoningMutex(Args&&... args) : value_(std::forward<Args>(args)...) {}
  PoisoningMutex(const PoisoningMutex&) = delete;
  PoisoningMutex& operator=(const PoisoningMutex&) = delete;

  // Waits for the lock. A poisoned lock is given back at once and gives PoisonedLock.
  [[nodiscard]] std::expected<Guard, PoisonedLock> lock() {
    std::unique_lock<std::mutex> held(mutex_);
    if (poisoned_.load()) return std::unexpected(PoisonedLock{});
    return Guard(this, std::move(held));
  }

  // Waits for the lock and gives the value as the last holder left it, poisoned or not.
  [[nodiscard]] Guard lock_ignoring_poison() { return Guard(this, std::unique_lock(mutex_)); }

  // Whether some holder failed. Never blocks.
  [[nodiscard]] bool is_poisoned() const { return poisoned_.load(); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_;
};

}  // namespace tolvane::platform::threads
