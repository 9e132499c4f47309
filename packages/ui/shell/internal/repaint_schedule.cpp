/*
 * Keeps at most one due time per window in a map that a single mutex guards. Requests merge into
 * the earliest time, `next_due` reads without clearing, and `take_due` consumes an entry once its
 * time has come.
 */
#include "ui/shell/internal/repaint_schedule.hpp"

#include <algorithm>

namespace tolvane::ui::shell::internal {

void RepaintSchedule::request(WindowId window, Clock::time_point when) {
  std::lock_guard lock(mutex_);
  if (ended_) return;
  // With `earliest` at 16 ms, the pass's own request for 0 ms becomes 16 ms, but an entry already
  // due at 5 ms stays at 5.
  if (pass_ && pass_->window == window && pass_->thread == std::this_thread::get_id()) {
    when = std::max(when, pass_->earliest);
  }
  auto [entry, inserted] = due_.try_emplace(window, when);
  if (!inserted) entry->second = std::min(entry->second, when);
  // Called under the lock so that `end` cannot return while a wake is running; the callback must
  // not call back into this schedule, whose mutex is not recursive.
  if (wake_) wake_();
}

std::optional<RepaintSchedule::Clock::time_point> RepaintSchedule::next_due(
    std::span<const WindowId> windows) {
  std::lock_guard lock(mutex_);
  std::optional<Clock::time_point> earliest;
  for (WindowId window : windows) {
    auto entry = due_.find(window);
    if (entry != due_.end() && (!earliest || entry->second < *earliest)) earliest = entry->second;
  }
  return earliest;
}

bool RepaintSchedule::take_due(WindowId window, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  auto entry = due_.find(window);
  if (entry == due_.end() || entry->second > now) return false;
  due_.erase(entry);
  return true;
}

void RepaintSchedule::begin_pass(WindowId window, Clock::time_point earliest) {
  std::lock_guard lock(mutex_);
  pass_ = Pass{window, earliest, std::this_thread::get_id()};
}

void RepaintSchedule::end_pass() {
  std::lock_guard lock(mutex_);
  pass_.reset();
}

void RepaintSchedule::forget(WindowId window) {
  std::lock_guard lock(mutex_);
  due_.erase(window);
}

void RepaintSchedule::end() {
  std::lock_guard lock(mutex_);
  ended_ = true;
  due_.clear();
}

}  // namespace tolvane::ui::shell::internal
