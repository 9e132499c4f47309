/*
 * Checks how raw input in the viewer becomes commands: keys and the wheel through the scroll axis
 * and page direction, clicks through their position in the area. A click takes two steps, first a
 * fraction along the axis and then the zone that fraction falls in. The functions get everything
 * as arguments, so the tests are tables of inputs and expected commands with no window or shared
 * state.
 */
#include "ui/navigation/viewer_input.hpp"

#include <optional>
#include <vector>

#include <gtest/gtest.h>

namespace tolvane::ui::navigation {
namespace {

using enum NavigationCommand;
constexpr auto kH = ScrollAxis::Horizontal;
constexpr auto kV = ScrollAxis::Vertical;
constexpr auto kLtr = PageDirection::LeftToRight;
constexpr auto kRtl = PageDirection::RightToLeft;

TEST(ViewerInput, KeysFollowTheAxisAndOnlyHorizontalRightToLeftSwaps) {
  struct Case {
    ViewerKey key;
    ScrollAxis axis;
    PageDirection direction;
    // Optional because a key may give no command; plain navigation commands convert to it in the
    // table.
    std::optional<KeyCommand> command;
  };
  const std::vector<Case> cases{
      {ViewerKey::Right, kH, kLtr, Next},      {ViewerKey::Down, kH, kLtr, Next},
      {ViewerKey::PageDown, kH, kLtr, Next},   {ViewerKey::Left, kH, kLtr, Previous},
      {ViewerKey::Up, kH, kLtr, Previous},     {ViewerKey::PageUp, kH, kLtr, Previous},
      // Right-to-left: Left, Up and Page Up go forward.
      {ViewerKey::Left, kH, kRtl, Next},       {ViewerKey::Up, kH, kRtl, Next},
      {ViewerKey::PageUp, kH, kRtl, Next},     {ViewerKey::Right, kH, kRtl, Previous},
      {ViewerKey::Down, kH, kRtl, Previous},   {ViewerKey::PageDown, kH, kRtl, Previous},
      // The vertical axis ignores the direction.
      {ViewerKey::Down, kV, kRtl, Next},       {ViewerKey::Right, kV, kRtl, Next},
      {ViewerKey::PageDown, kV, kLtr, Next},   {ViewerKey::Up, kV, kRtl, Previous},
      {ViewerKey::Left, kV, kRtl, Previous},   {ViewerKey::PageUp, kV, kLtr, Previous},
      {ViewerKey::Home, kH, kRtl, First},      {ViewerKey::End, kH, kRtl, Last},
      {ViewerKey::Home, kV, kLtr, First},      {ViewerKey::End, kV, kLtr, Last},
  };
  for (const auto& c : cases) {
    // Both values are tried for every row, since being embedded must change nothing for these
    // keys.
    for (const bool embedded : {false, true}) {
      EXPECT_EQ(key_command(c.key, c.axis, c.direction, embedded), c.command)
          << static_cast<int>(c.key) << " axis " << static_cast<int>(c.axis) << " direction "
          << static_cast<int>(c.direction) << " embedded " << embedded;
    }
  }
}

TEST(ViewerInput, EscapeClosesOnlyAnEmbeddedReader) {
  for (const auto axis : {kH, kV}) {
    for (const auto direction : {kLtr, kRtl}) {
      // Axis and direction play no part for Escape, so all four combinations expect the same. A
      // reader that is not embedded gets no command from it.
      EXPECT_EQ(key_command(ViewerKey::Escape, axis, direction, true),
                std::optional<KeyCommand>(CloseReader{}));
      EXPECT_EQ(key_command(ViewerKey::Escape, axis, direction, false), std::nullopt);
    }
  }
}

TEST(ViewerInput, WheelTurnsFromTenPointsAndSwapsOnlyForHorizontalRightToLeft) {
  struct Case {
    float delta;
    ScrollAxis axis;
    PageDirection direction;
    std::optional<NavigationCommand> command;
  };
  // The threshold of 10 is inclusive in both directions, and smaller movements give nothing. A
  // positive delta goes forward unless the axis is horizontal and the direction right-to-left. A
  // large delta still gives one command: 250 turns once, not 25 times.
  const std::vector<Case> cases{
      {9.9F, kH, kLtr, std::nullopt}, {-9.9F, kH, kLtr, std::nullopt},
      {0.0F, kV, kRtl, std::nullopt}, {10.0F, kH, kLtr, Next},
      {-10.0F, kH, kLtr, Previous},   {10.0F, kH, kRtl, Previous},
      {-10.0F, kH, kRtl, Next},       {10.0F, kV, kRtl, Next},
      {-10.0F, kV, kRtl, Previous},   {10.0F, kV, kLtr, Next},
      {250.0F, kV, kLtr, Next},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wheel_command(c.delta, c.axis, c.direction), c.command)
        << c.delta << " axis " << static_cast<int>(c.axis) << " direction "
        << static_cast<int>(c.direction);
  }
}

TEST(ViewerInput, ClickZonesAreQuartersAndTheExactBoundsToggleTheTitle) {
  struct Case {
    float fraction;
    ClickCommand command;
  };
  // Both bounds belong to the middle zone: 0.25 and 0.75 toggle the title, while 0.2499 goes back
  // and 0.7501 goes forward. The function gets no page direction, so the zones do not swap for
  // right-to-left.
  const std::vector<Case> cases{
      {0.0F, Previous},      {0.2499F, Previous},    {0.25F, ToggleTitle{}}, {0.5F, ToggleTitle{}},
      {0.75F, ToggleTitle{}}, {0.7501F, Next},       {1.0F, Next},
  };
  for (const auto& c : cases) EXPECT_EQ(click_command(c.fraction), c.command) << c.fraction;
}

TEST(ViewerInput, ClickFractionRunsAlongTheAxisOverTheWholeArea) {
  // Left, top, width and height. The area does not start at the origin, so a fraction that forgot
  // to subtract the offset would fail.
  const ViewerArea area{100, 40, 800, 400};
  // (100 + 0.25 × 800, 40 + 0.75 × 400): a quarter across, three quarters down.
  EXPECT_FLOAT_EQ(click_fraction(300, 340, area, kH), 0.25F);
  EXPECT_FLOAT_EQ(click_fraction(300, 340, area, kV), 0.75F);
  // The title bar's strip at the top is part of the area.
  EXPECT_FLOAT_EQ(click_fraction(900, 40, area, kV), 0.0F);
  // An area without extent along the axis gives the middle instead of dividing by zero. As 0.5
  // lies in the title zone, such a click cannot turn a page.
  EXPECT_FLOAT_EQ(click_fraction(0, 0, ViewerArea{0, 0, 0, 300}, kH), 0.5F);
  EXPECT_FLOAT_EQ(click_fraction(0, 0, ViewerArea{0, 0, 300, 0}, kV), 0.5F);
}

}  // namespace
}  // namespace tolvane::ui::navigation
