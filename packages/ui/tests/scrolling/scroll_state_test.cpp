#include "ui/scrolling/scroll_state.hpp"

#include <gtest/gtest.h>

namespace tolvane::ui::scrolling {
namespace {

constexpr float kFrame = 1.0F / 60;

// Glides a released drag of `speed` points per second to its end; the distance and frames.
std::pair<float, int> glide(float speed, float frame = kFrame) {
  ScrollState state;
  state.set_extent(100'000, 500);
  state.scroll_by(50'000);
  state.drag(-speed * frame, frame);
  state.release();
  const float start = state.offset();
  int frames = 0;
  while (state.step(frame)) ++frames;
  return {state.offset() - start, frames};
}

TEST(ScrollState, AReleasedDragGlidesAboutSpeedTimesTheTimeConstant) {
  struct Case {
    float speed;
    float frame;
  };
  for (const Case& c : {Case{1000, kFrame}, Case{-1000, kFrame}, Case{200, kFrame},
                        Case{1000, 1.0F / 144}, Case{3000, 1.0F / 30}}) {
    SCOPED_TRACE(c.speed);
    auto [distance, frames] = glide(c.speed, c.frame);
    const float expected = c.speed * kGlideTimeConstant;
    // It stops once less than half a point of travel is left.
    EXPECT_NEAR(distance, expected, 0.5F);
    EXPECT_LT(std::abs(distance), std::abs(expected));
    EXPECT_GT(frames, 0);
  }
  // Too slow to travel half a point: no glide at all.
  EXPECT_EQ(glide(1.5F).second, 0);
  EXPECT_EQ(glide(1.5F).first, 0);
}

TEST(ScrollState, TheSpeedIsThatOfTheDragsLastTenthOfASecond) {
  const auto speed_after = [](int still_frames) {
    ScrollState state;
    state.set_extent(100'000, 500);
    for (int i = 0; i < 30; ++i) state.drag(-1000 * kFrame, kFrame);
    for (int i = 0; i < still_frames; ++i) state.drag(0, kFrame);
    state.release();
    const float start = state.offset();
    while (state.step(kFrame)) {
    }
    return (state.offset() - start) / kGlideTimeConstant;
  };
  EXPECT_NEAR(speed_after(0), 1000, 2);
  // Three of the six frames in the window held still: half the speed.
  EXPECT_NEAR(speed_after(3), 500, 2);
  // Held still for the whole window: no glide.
  EXPECT_EQ(speed_after(6), 0);
}

TEST(ScrollState, NeverPastTheEnds) {
  ScrollState state;
  state.set_extent(1000, 400);
  EXPECT_EQ(state.max_offset(), 600);
  state.scroll_by(-50);
  EXPECT_EQ(state.offset(), 0);
  state.scroll_by(5000);
  EXPECT_EQ(state.offset(), 600);
  // A glide into the end stops there, without springing back.
  state.scroll_by(-100);
  state.drag(-100, kFrame);
  state.release();
  EXPECT_TRUE(state.gliding());
  while (state.step(kFrame)) {
  }
  EXPECT_EQ(state.offset(), 600);
  EXPECT_FALSE(state.gliding());
  // Content shrinking under the offset pulls it in.
  state.set_extent(500, 400);
  EXPECT_EQ(state.offset(), 100);
  state.set_extent(300, 400);
  EXPECT_EQ(state.offset(), 0);
  EXPECT_EQ(state.handle(400).length, 400);
}

TEST(ScrollState, TheHandleFollowsTheOffsetAndKeepsItsMinimumLength) {
  ScrollState state;
  state.set_extent(1000, 400);
  EXPECT_EQ(state.handle(400).length, 160);
  EXPECT_EQ(state.handle(400).start, 0);
  state.scroll_by(600);
  EXPECT_EQ(state.handle(400).start, 240);
  EXPECT_EQ(state.offset_for_handle(120, 400), 300);
  state.set_extent(1'000'000, 400);
  EXPECT_EQ(state.handle(400).length, kMinHandleLength);
}

TEST(ScrollState, TheBarsLookByState) {
  EXPECT_EQ(bar_look(BarState::kDormant).width, 0);
  EXPECT_EQ(bar_look(BarState::kDormant).handle_opacity, 0);
  EXPECT_EQ(bar_look(BarState::kActive).width, 6);
  EXPECT_EQ(bar_look(BarState::kActive).track_opacity, 0.4F);
  EXPECT_EQ(bar_look(BarState::kActive).handle_opacity, 0.55F);
  EXPECT_EQ(bar_look(BarState::kInteracting).track_opacity, 0.7F);
  EXPECT_EQ(bar_look(BarState::kInteracting).handle_opacity, 0.8F);
}

}  // namespace
}  // namespace tolvane::ui::scrolling
