/*
 * Holds parked waiters by weak pointer until claimed, then only as a count; shutdown calls
 * abandon_all before wait_idle, so the resumes that abandoning takes out are counted too.
 */
#include "platform/runtime/internal/wait.hpp"

namespace tolvane::platform::runtime::internal {

bool ParkingLot::add(const std::shared_ptr<ParkedBase>& parked) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  parked_.emplace(parked.get(), parked);
  return true;
}

void ParkingLot::claim(const ParkedBase* parked) noexcept {
  std::lock_guard lock(mutex_);
  parked_.erase(parked);
  in_flight_.fetch_add(1, std::memory_order_relaxed);
}

void ParkingLot::release_claim() noexcept {
  // Going from 2 to 1 wakes nobody; only the step from 1 to 0 matters to wait_idle.
  if (in_flight_.fetch_sub(1, std::memory_order_acq_rel) == 1) in_flight_.notify_all();
}

void ParkingLot::wait_idle() noexcept {
  for (std::size_t count = in_flight_.load(std::memory_order_acquire); count != 0;
       count = in_flight_.load(std::memory_order_acquire)) {
    in_flight_.wait(count, std::memory_order_acquire);
  }
}

void ParkingLot::abandon_all() noexcept {
  std::unordered_map<const ParkedBase*, std::weak_ptr<ParkedBase>> parked;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    // Emptied into a local because abandon() comes back through claim(), which locks this same
    // mutex; its erase then finds nothing, but the count still rises.
    parked.swap(parked_);
  }
  for (auto& [key, weak] : parked) {
    if (std::shared_ptr<ParkedBase> waiter = weak.lock()) waiter->abandon();
  }
}

}  // namespace tolvane::platform::runtime::internal
