#pragma once

// `ScrollState`: the vertical scroll of one scroll area, held by the view that owns the area:
// its offset, always within the content (no scrolling past the ends), the drag that moves the
// content with the pointer, and the glide that carries on after such a drag is released. Also
// the look of the floating scroll bar in each of its states. Plain logic: UI thread, no toolkit.

#include <cstdint>
#include <deque>

namespace tolvane::ui::scrolling {

// Lengths in points.
inline constexpr float kBarWidth = 6;
inline constexpr float kMinHandleLength = 12;
// The glide's time constant, in seconds, and the remaining travel below which it stops.
inline constexpr float kGlideTimeConstant = 0.3F;
inline constexpr float kGlideStopDistance = 0.5F;
// How much of a drag's end gives its speed, in seconds.
inline constexpr float kDragSpeedWindow = 0.1F;

// The pointer away from the area, over the area, over or dragging the bar.
enum class BarState : std::uint8_t { kDormant, kActive, kInteracting };

struct BarLook {
  float width;
  float track_opacity;
  float handle_opacity;
};

[[nodiscard]] constexpr BarLook bar_look(BarState state) {
  switch (state) {
    case BarState::kDormant:
      return {0, 0, 0};
    case BarState::kActive:
      return {kBarWidth, 0.4F, 0.55F};
    case BarState::kInteracting:
      return {kBarWidth, 0.7F, 0.8F};
  }
  return {0, 0, 0};
}

// Where the bar's handle lies along a track as long as the viewport.
struct HandleSpan {
  float start;
  float length;
};

class ScrollState {
 public:
  [[nodiscard]] float offset() const noexcept { return offset_; }
  [[nodiscard]] float max_offset() const noexcept { return max_offset_; }
  [[nodiscard]] bool gliding() const noexcept { return speed_ != 0; }

  // The content's and the viewport's heights of this frame; the offset is clamped to them.
  void set_extent(float content, float viewport);
  // Scrolls by `delta` points (positive: further down), as the wheel does; stops a glide.
  void scroll_by(float delta);
  // Scrolls to `offset`, as dragging the bar does; stops a glide.
  void scroll_to(float offset);
  // The content dragged by `pointer_delta` points (positive: the pointer moved down, so the
  // offset goes up) in a frame of `dt` seconds.
  void drag(float pointer_delta, float dt);
  // The drag ended: the glide starts at the speed of the drag's last kDragSpeedWindow (frames
  // without motion in it count, so a pointer held still before release does not glide).
  void release();
  // Advances the glide by `dt` seconds; whether it is still moving (and wants another frame).
  bool step(float dt);

  // What the pointer holds since it was pressed in the area: nothing, the bar (grabbed
  // `bar_grab` points below the handle's start) or the content.
  enum class Grab : std::uint8_t { kNone, kBar, kContent };
  Grab grab = Grab::kNone;
  float bar_grab = 0;

  // The handle for a viewport of `viewport` points; the whole track when nothing scrolls.
  [[nodiscard]] HandleSpan handle(float viewport) const;
  // The offset that puts the handle's start at `handle_start` along the track.
  [[nodiscard]] float offset_for_handle(float handle_start, float viewport) const;

 private:
  void clamp();

  float offset_ = 0;
  float max_offset_ = 0;
  float content_ = 0;
  // Points per second, positive downwards; 0 when not gliding.
  float speed_ = 0;
  struct DragSample {
    float end;  // seconds since the drag began
    float dt;
    float moved;  // offset change
  };
  std::deque<DragSample> recent_drag_;
  float drag_clock_ = 0;
};

}  // namespace tolvane::ui::scrolling
