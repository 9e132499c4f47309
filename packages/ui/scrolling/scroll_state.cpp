/*
 * Keeps a scroll offset between zero and the content's overhang past the viewport. Drags move it
 * directly and leave timed samples; release turns those into a speed, which step then spends as a
 * decaying glide. The handle functions map the offset to a scrollbar and back.
 */
#include "ui/scrolling/scroll_state.hpp"

#include <algorithm>
#include <cmath>

namespace tolvane::ui::scrolling {

void ScrollState::set_extent(float content, float viewport) {
  content_ = std::max(content, 0.0F);
  max_offset_ = std::max(content_ - viewport, 0.0F);
  clamp();
}

void ScrollState::scroll_by(float delta) {
  speed_ = 0;
  offset_ += delta;
  clamp();
}

void ScrollState::scroll_to(float offset) {
  speed_ = 0;
  offset_ = offset;
  clamp();
}

void ScrollState::drag(float pointer_delta, float dt) {
  speed_ = 0;
  offset_ -= pointer_delta;
  clamp();
  drag_clock_ += std::max(dt, 0.0F);
  recent_drag_.push_back({drag_clock_, std::max(dt, 0.0F), -pointer_delta});
  // A sample that ended at the window's start (within float rounding) lies wholly before it.
  constexpr float kRounding = 1e-5F;
  // The sample just pushed ends at the current clock, so its age is 0 and the loop stops before
  // emptying the queue.
  while (drag_clock_ - recent_drag_.front().end >= kDragSpeedWindow - kRounding) {
    recent_drag_.pop_front();
  }
}

void ScrollState::release() {
  float moved = 0;
  for (const DragSample& sample : recent_drag_) moved += sample.moved;
  // Measured from the start of the oldest kept sample: moves of 5 and 3 over 0.01 s each give 8 /
  // 0.02 = 400 per second.
  const float span =
      recent_drag_.empty() ? 0 : drag_clock_ - (recent_drag_.front().end - recent_drag_.front().dt);
  speed_ = span > 0 ? moved / span : 0;
  recent_drag_.clear();
  drag_clock_ = 0;
  if (std::abs(speed_) * kGlideTimeConstant < kGlideStopDistance) speed_ = 0;
}

bool ScrollState::step(float dt) {
  if (speed_ == 0 || dt <= 0) return speed_ != 0;
  const float decay = std::exp(-dt / kGlideTimeConstant);
  // Exact integral of the decaying speed, so the distance does not depend on frame length; it
  // needs the speed from before the decay.
  offset_ += speed_ * kGlideTimeConstant * (1 - decay);
  speed_ *= decay;
  const float before = offset_;
  clamp();
  // Reaching an end stops the glide: the content does not spring back.
  if (offset_ != before || std::abs(speed_) * kGlideTimeConstant < kGlideStopDistance) speed_ = 0;
  return speed_ != 0;
}

HandleSpan ScrollState::handle(float viewport) const {
  if (max_offset_ <= 0 || content_ <= 0) return {0, viewport};
  const float length = std::clamp(viewport * viewport / content_, kMinHandleLength, viewport);
  return {(viewport - length) * offset_ / max_offset_, length};
}

float ScrollState::offset_for_handle(float handle_start, float viewport) const {
  const HandleSpan span = handle(viewport);
  const float travel = viewport - span.length;
  if (travel <= 0) return 0;
  // Inverse of handle(): with travel 150 and a maximum offset of 600, a start of 75 gives 300.
  return std::clamp(handle_start / travel, 0.0F, 1.0F) * max_offset_;
}

void ScrollState::clamp() {
  offset_ = std::clamp(offset_, 0.0F, max_offset_);
}

}  // namespace tolvane::ui::scrolling
