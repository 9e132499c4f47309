/*
 * Turns a change of the shown position into something to draw on each frame. The caller keeps one
 * PageTurn and hands it to page_turn_step with the mode from turn_mode; the step stores both ends,
 * the mode and the start time when the position changes, then works out later frames from elapsed
 * time alone.
 */
#include "ui/reader/page_turn.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tolvane::ui::reader {

namespace {

using persistence::settings::PageAnimation;
using persistence::settings::ScrollAxis;

// Toward zero, saturating; NaN gives 0.
std::int32_t truncated(float value) noexcept {
  if (std::isnan(value)) return 0;
  constexpr auto kLeast = static_cast<float>(std::numeric_limits<std::int32_t>::min());
  // The largest int32 has no exact float and rounds up to 2147483648, so equality must saturate
  // too: casting that value would be undefined.
  constexpr auto kMost = static_cast<float>(std::numeric_limits<std::int32_t>::max());
  if (value <= kLeast) return std::numeric_limits<std::int32_t>::min();
  if (value >= kMost) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(value);
}

}  // namespace

TurnMode turn_mode(PageAnimation animation, bool double_page, ScrollAxis axis) noexcept {
  switch (animation) {
    case PageAnimation::Off: return TurnMode::None;
    case PageAnimation::Slide: return TurnMode::Slide;
    case PageAnimation::Curl:
      return double_page && axis == ScrollAxis::Horizontal ? TurnMode::Curl : TurnMode::Slide;
  }
  return TurnMode::None;
}

TurnFrame page_turn_step(PageTurn& turn, std::int32_t position, TurnMode mode,
                         std::chrono::steady_clock::time_point now) noexcept {
  const auto target = static_cast<float>(position);
  if (target != turn.anim_to || std::isnan(turn.anim_to)) {
    turn.anim_from = turn.anim_to;
    turn.anim_to = target;
    turn.anim_started_at = now;
    turn.anim_mode = mode;
    // An unanimated change still moves anim_to, so the new position shows at once and the next
    // turn starts from it.
    turn.animating = mode != TurnMode::None && !turn.layout_refreshed;
  }
  turn.layout_refreshed = false;
  if (!turn.animating) return StillFrame{};
  const std::chrono::duration<double> duration =
      turn.anim_mode == TurnMode::Curl ? kCurlDuration : kSlideDuration;
  const double t =
      std::min(std::chrono::duration<double>(now - turn.anim_started_at) / duration, 1.0);
  if (t >= 1) {
    turn.animating = false;
    return StillFrame{};
  }
  // Fast at first, then slowing: at t = 0.5 this gives 0.75, so a slide from 3 to 4 stands at
  // 3.75.
  const auto eased = static_cast<float>(1 - (1 - t) * (1 - t));
  if (turn.anim_mode == TurnMode::Curl) {
    return CurlFrame{truncated(turn.anim_from), truncated(turn.anim_to),
                     turn.anim_to > turn.anim_from, eased};
  }
  return SlideFrame{turn.anim_from + (turn.anim_to - turn.anim_from) * eased};
}

}  // namespace tolvane::ui::reader
