#pragma once

// The page turn: when the position shown changes, the old and the new page slide across the area
// or the departing page curls over, as the reader's `page_animation` says. One step per frame on
// the reader's clock; pure, no window, any thread.

#include <chrono>
#include <cstdint>
#include <variant>

#include "persistence/settings/settings.hpp"

namespace tolvane::ui::reader {

inline constexpr std::chrono::duration<double> kSlideDuration{0.18};
inline constexpr std::chrono::duration<double> kCurlDuration{0.34};

// What a turn does, fixed when it starts.
enum class TurnMode : std::uint8_t { None = 0, Slide = 1, Curl = 2 };

// The turn's state, as the reader keeps it (the reader view holds it under these names).
struct PageTurn {
  // The position the turn goes to, shown at rest; and the one it comes from.
  float anim_to = 0;
  float anim_from = 0;
  std::chrono::steady_clock::time_point anim_started_at;
  TurnMode anim_mode = TurnMode::None;
  bool animating = false;
  // The next change of position is not animated (a new layout, a setting, a half of a wide
  // page, a chapter chosen).
  bool layout_refreshed = true;
};

// Nothing moves: the position is drawn as it is.
struct StillFrame {
  friend bool operator==(const StillFrame&, const StillFrame&) = default;
};
// The pictures laid out from a fractional position.
struct SlideFrame {
  float position = 0;
  friend bool operator==(const SlideFrame&, const SlideFrame&) = default;
};
// The departing spread curling over to show the target.
struct CurlFrame {
  std::int32_t from = 0;
  std::int32_t to = 0;
  bool forward = false;
  // The eased time, 0 to 1.
  float progress = 0;
  friend bool operator==(const CurlFrame&, const CurlFrame&) = default;
};
using TurnFrame = std::variant<StillFrame, SlideFrame, CurlFrame>;

// What the reader's settings make of a turn that starts now: the curl only for two-page spreads
// turned sideways, a slide in its place otherwise.
[[nodiscard]] TurnMode turn_mode(persistence::settings::PageAnimation animation, bool double_page,
                                 persistence::settings::ScrollAxis axis) noexcept;

// A turn starts when `position` is not the turn's target (an interrupted turn starts again from
// the old target), animated unless the layout was just refreshed; `layout_refreshed` is cleared;
// a running turn gives its frame at `now`, eased 1 − (1 − t)², until its time is up.
[[nodiscard]] TurnFrame page_turn_step(PageTurn& turn, std::int32_t position, TurnMode mode,
                                       std::chrono::steady_clock::time_point now) noexcept;

}  // namespace tolvane::ui::reader
