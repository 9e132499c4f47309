/*
 * Spreads wheel distance over passes: arriving notches add to one signed remainder and restart its
 * deadline, and each pass takes a share by elapsed time.
 */
#include "ui/shell/internal/scroll_smoothing.hpp"

#include <algorithm>
#include <cmath>

namespace tolvane::ui::shell::internal {

void ScrollSmoothing::notches_arrived(double notches, Clock::time_point now) {
  if (!pending()) last_take_ = now;
  remaining_ += static_cast<float>(notches) * kPointsPerNotch;
  due_ = now + kSpan;
}

float ScrollSmoothing::take(Clock::time_point now) {
  if (!pending()) return 0.0F;
  float share = 1.0F;
  if (now < due_ && last_take_ < due_) {
    // One notch, first pass after 16 ms: the share 16/100 of 50 gives 8, raised to 10, which
    // leaves 40.
    share = std::clamp(std::chrono::duration<float>(now - last_take_).count() /
                           std::chrono::duration<float>(due_ - last_take_).count(),
                       0.0F, 1.0F);
  }
  const float magnitude = std::abs(remaining_);
  const float handed = std::min(magnitude, std::max(magnitude * share, kLeastPerPass));
  const float taken = std::copysign(handed, remaining_);
  // Exactly zero at the end, because `pending` compares with zero.
  remaining_ = handed == magnitude ? 0.0F : remaining_ - taken;
  last_take_ = now;
  return taken;
}

}  // namespace tolvane::ui::shell::internal
