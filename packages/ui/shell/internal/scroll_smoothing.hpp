#pragma once

// The wheel as a smoothed delta in points: each notch is worth a fixed distance, handed out over
// a short span of passes instead of all in the pass it arrived in.

#include <chrono>

namespace tolvane::ui::shell::internal {

class ScrollSmoothing {
 public:
  using Clock = std::chrono::steady_clock;

  // The distance of one wheel notch.
  static constexpr float kPointsPerNotch = 50.0F;
  // Within one pass a notch always hands out at least this much (or all that is left), so that
  // a single notch is felt in the pass after it, however soon that pass comes.
  static constexpr float kLeastPerPass = 10.0F;
  // How long the distance of the latest notch takes to be handed out.
  static constexpr Clock::duration kSpan = std::chrono::milliseconds(100);

  // `notches` as the window system reports them: positive for the wheel turned away from the
  // user.
  void notches_arrived(double notches, Clock::time_point now);
  // The distance handed out to the pass at `now`; call once per pass.
  [[nodiscard]] float take(Clock::time_point now);
  // Distance is still to be handed out: the window needs more passes.
  [[nodiscard]] bool pending() const noexcept { return remaining_ != 0.0F; }

 private:
  float remaining_ = 0.0F;
  // When all that remains is to have been handed out.
  Clock::time_point due_{};
  // The last pass that took some, or the notch that started the hand-out.
  Clock::time_point last_take_{};
};

}  // namespace tolvane::ui::shell::internal
