#include "ui/reader/page_turn.hpp"

#include <chrono>
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace tolvane::ui::reader {
namespace {

using namespace std::chrono_literals;
using persistence::settings::PageAnimation;
using persistence::settings::ScrollAxis;
using Clock = std::chrono::steady_clock;

const Clock::time_point kStart = Clock::time_point(1000h);

TEST(PageTurn, TheCurlOnlyTurnsTwoPageSpreadsSideways) {
  struct Case {
    PageAnimation animation;
    bool double_page;
    ScrollAxis axis;
    TurnMode mode;
  };
  for (const Case& c : std::vector<Case>{
           {PageAnimation::Curl, true, ScrollAxis::Horizontal, TurnMode::Curl},
           {PageAnimation::Curl, false, ScrollAxis::Horizontal, TurnMode::Slide},
           {PageAnimation::Curl, true, ScrollAxis::Vertical, TurnMode::Slide},
           {PageAnimation::Slide, true, ScrollAxis::Horizontal, TurnMode::Slide},
           {PageAnimation::Off, true, ScrollAxis::Horizontal, TurnMode::None},
       }) {
    EXPECT_EQ(turn_mode(c.animation, c.double_page, c.axis), c.mode)
        << static_cast<int>(c.animation) << " " << c.double_page << " " << static_cast<int>(c.axis);
  }
}

// A turn at rest on position 2, its layout long taken in.
PageTurn resting() {
  PageTurn turn;
  turn.anim_to = 2;
  turn.anim_from = 2;
  turn.layout_refreshed = false;
  return turn;
}

TEST(PageTurn, StepsOnTheClock) {
  struct Step {
    std::chrono::milliseconds at;
    std::int32_t position;
    TurnMode mode;
    TurnFrame frame;
  };
  struct Case {
    const char* what;
    PageTurn turn;
    std::vector<Step> steps;
  };
  PageTurn refreshed = resting();
  refreshed.layout_refreshed = true;
  const std::vector<Case> cases{
      {"a slide eases 0.75 of the way at half time and ends after 0.18 s",
       resting(),
       {{0ms, 3, TurnMode::Slide, SlideFrame{2.0F}},
        {90ms, 3, TurnMode::Slide, SlideFrame{2.75F}},
        {179ms, 3, TurnMode::Slide, SlideFrame{2 + (1 - (1 / 180.0F) * (1 / 180.0F))}},
        {180ms, 3, TurnMode::Slide, StillFrame{}},
        {400ms, 3, TurnMode::Slide, StillFrame{}}}},
      {"a curl lasts 0.34 s and goes back with forward off",
       resting(),
       {{0ms, 1, TurnMode::Curl, CurlFrame{2, 1, false, 0}},
        {170ms, 1, TurnMode::Curl, CurlFrame{2, 1, false, 0.75F}},
        {340ms, 1, TurnMode::Curl, StillFrame{}}}},
      {"no turn after a layout or settings change, nor with no animation",
       refreshed,
       {{0ms, 5, TurnMode::Slide, StillFrame{}},
        {10ms, 6, TurnMode::None, StillFrame{}},
        {20ms, 7, TurnMode::Slide, SlideFrame{6}}}},
      {"an interrupted turn starts again from the first turn's target",
       resting(),
       {{0ms, 3, TurnMode::Slide, SlideFrame{2}},
        {90ms, 4, TurnMode::Slide, SlideFrame{3}},
        {180ms, 4, TurnMode::Slide, SlideFrame{3.75F}}}},
      {"the mode is the one the turn started with",
       resting(),
       {{0ms, 3, TurnMode::Curl, CurlFrame{2, 3, true, 0}},
        {170ms, 3, TurnMode::Slide, CurlFrame{2, 3, true, 0.75F}}}},
  };
  for (const Case& c : cases) {
    PageTurn turn = c.turn;
    for (const Step& step : c.steps) {
      const TurnFrame frame = page_turn_step(turn, step.position, step.mode, kStart + step.at);
      EXPECT_EQ(frame.index(), step.frame.index()) << c.what << " at " << step.at.count();
      if (const auto* slide = std::get_if<SlideFrame>(&frame)) {
        EXPECT_NEAR(slide->position, std::get<SlideFrame>(step.frame).position, 1e-4)
            << c.what << " at " << step.at.count();
      } else if (const auto* curl = std::get_if<CurlFrame>(&frame)) {
        const CurlFrame& expected = std::get<CurlFrame>(step.frame);
        EXPECT_EQ(curl->from, expected.from) << c.what;
        EXPECT_EQ(curl->to, expected.to) << c.what;
        EXPECT_EQ(curl->forward, expected.forward) << c.what;
        EXPECT_NEAR(curl->progress, expected.progress, 1e-4) << c.what << " at " << step.at.count();
      }
      EXPECT_FALSE(turn.layout_refreshed) << c.what;
    }
  }
}

TEST(PageTurn, ACurlsPositionsAreTruncatedTowardZeroAndSaturate) {
  PageTurn turn = resting();
  turn.anim_to = std::numeric_limits<float>::quiet_NaN();
  // A NaN target starts a turn from NaN, which becomes 0.
  const TurnFrame frame = page_turn_step(turn, 3, TurnMode::Curl, kStart);
  EXPECT_EQ(frame, (TurnFrame{CurlFrame{0, 3, false, 0}}));
  turn = resting();
  turn.anim_to = -2.5e10F;
  EXPECT_EQ(page_turn_step(turn, 1, TurnMode::Curl, kStart),
            (TurnFrame{CurlFrame{std::numeric_limits<std::int32_t>::min(), 1, true, 0}}));
}

}  // namespace
}  // namespace tolvane::ui::reader
