/*
 * Hands queued mouse button events to the GUI's passes in order, ending a pass before a second
 * event of the same button. `take_pass` also updates the held state and the press intervals, so
 * `down` does not yet reflect events still waiting.
 */
#include "ui/shell/internal/button_queue.hpp"

#include <algorithm>

namespace tolvane::ui::shell::internal {
namespace {

// Between two events of one source: the platform's stamps when both have one (they wrap after
// 49 days: the difference is taken modulo 2^32), else the arrival times.
std::chrono::milliseconds between(const ButtonEvent& earlier, const ButtonEvent& later) {
  // Stamps of 0xFFFFFFF0 and 0x10 give 32 ms across the wrap.
  if (earlier.platform_time && later.platform_time) {
    return std::chrono::milliseconds(static_cast<std::uint32_t>(*later.platform_time -
                                                                *earlier.platform_time));
  }
  return std::max(std::chrono::milliseconds(0),
                  std::chrono::duration_cast<std::chrono::milliseconds>(later.arrived -
                                                                        earlier.arrived));
}

}  // namespace

void ButtonQueue::arrived(const ButtonEvent& event) { waiting_.push_back(event); }

std::vector<ButtonEvent> ButtonQueue::take_pass() {
  std::vector<ButtonEvent> taken;
  while (!waiting_.empty()) {
    ButtonEvent event = waiting_.front();
    const bool repeats = std::any_of(taken.begin(), taken.end(), [&](const ButtonEvent& other) {
      return other.button == event.button;
    });
    // Stops rather than skips, to keep the order across buttons: of left down, right down, left
    // up, the last waits with everything behind it.
    if (repeats) break;
    waiting_.pop_front();
    if (event.button >= 0 && event.button < kButtons) {
      const auto index = static_cast<std::size_t>(event.button);
      down_[index] = event.pressed;
      if (event.pressed) {
        // Measured before `last_press_` is overwritten; a button's first press gets no interval.
        if (last_press_[index]) event.since_previous_press = between(*last_press_[index], event);
        last_press_[index] = event;
      }
    }
    taken.push_back(event);
  }
  return taken;
}

bool ButtonQueue::down(int button) const {
  return button >= 0 && button < kButtons && down_[static_cast<std::size_t>(button)];
}

}  // namespace tolvane::ui::shell::internal
