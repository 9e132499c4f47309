#pragma once

// A window's mouse button events between the platform's callbacks and the GUI's passes. ImGui
// reads each button's state once per pass, so a press and its release (or two clicks) that
// arrive between two passes would be one state; and it judges a double click by the times of
// the passes that see the presses, which a busy machine or a long pass spreads apart. The queue
// hands each pass at most one change of each button, in the order they happened, and with each
// press the time since the press of that button before it, from the events' own times.
// Main thread only.

#include <imgui.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace tolvane::ui::shell::internal {

struct ButtonEvent {
  using Clock = std::chrono::steady_clock;

  // GLFW's button number, which is ImGui's below `ButtonQueue::kButtons`.
  int button = 0;
  bool pressed = false;
  // When it happened: the window system's time stamp (milliseconds, wrapping) when it gave one,
  // and when the callback had it.
  std::optional<std::uint32_t> platform_time;
  Clock::time_point arrived;
  // Where the pointer was last reported in the window; none when it was not.
  std::optional<ImVec2> at;
  // Set by `take_pass` on a press: the time since the press of this button before it.
  std::optional<std::chrono::milliseconds> since_previous_press;
};

class ButtonQueue {
 public:
  static constexpr int kButtons = 5;

  void arrived(const ButtonEvent& event);
  // The events of this pass, in order: from the oldest, up to the first of a button that an
  // earlier one of this pass already changed, which waits for the next pass.
  [[nodiscard]] std::vector<ButtonEvent> take_pass();
  // Events wait for a pass.
  [[nodiscard]] bool pending() const noexcept { return !waiting_.empty(); }
  // Whether `button` is down after the events taken so far.
  [[nodiscard]] bool down(int button) const;

 private:
  std::deque<ButtonEvent> waiting_;
  std::array<bool, kButtons> down_{};
  std::array<std::optional<ButtonEvent>, kButtons> last_press_{};
};

}  // namespace tolvane::ui::shell::internal
