/*
 * Checks how resizing and moving a window by pointer turn into commands to the platform window.
 * resize_commands() is tested as plain arithmetic; the handles, the header bar and drag_window()
 * are driven through headless ImGui frames against a fake. The fake records commands without
 * carrying them out, so its rectangle stays put and each frame's result is reckoned from the same
 * start. Tests set the fake's motion separately from ImGui's pointer: the pointer decides what is
 * hovered or held, the motion how far the window goes. Since a press is a change between two
 * frames, a frame with the button up comes first.
 */
#include "ui/shell/window_chrome.hpp"

#include <imgui.h>

#include <functional>
#include <optional>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "ui/testing/fake_platform_window.hpp"
#include "ui/testing/headless_gui.hpp"

namespace tolvane::ui::shell {
namespace {

using testing::FakePlatformWindow;
using Command = FakePlatformWindow::Command;
using SetOuterPosition = FakePlatformWindow::SetOuterPosition;
using SetInnerSize = FakePlatformWindow::SetInnerSize;
using SetMaximized = FakePlatformWindow::SetMaximized;

// A window at (100, 50) of `width` × `height`, without a frame.
FakePlatformWindow window_of(float width, float height) {
  FakePlatformWindow window;
  window.outer = ScreenRect{100, 50, 100 + width, 50 + height};
  // Equal rectangles, so the position from one and the size from the other fit together without a
  // border to allow for.
  window.inner = window.outer;
  return window;
}

TEST(ResizeCommands, TheDragTable) {
  struct Case {
    const char* what;
    unsigned sides;
    float width;
    float height;
    ScreenPoint motion;
    ResizeCommands expected;
  };
  // A left or top edge stops at the minimum without pushing the opposite side. 745 wide less 20
  // would be 725, so the width stops at 740 and the left edge moves 5, to 105; the right edge
  // stays at 845. Likewise 490 high less 50 stops at 480, the top moves 10 to 60, and the bottom
  // stays at 540. Motion along an edge is ignored, as the 7 across is for the top edge.
  const Case cases[]{
      {"left edge 10 to the left: moved left, wider, right edge put", kResizeLeft, 1000, 700,
       {-10, 0}, {{90, 50}, 1010, 700}},
      {"745 wide, left edge 20 to the right: stops at 740, moved 5", kResizeLeft, 745, 700,
       {20, 0}, {{105, 50}, 740, 700}},
      {"bottom-right grows both, position re-sent", kResizeBottom | kResizeRight, 1000, 700,
       {30, 40}, {{100, 50}, 1030, 740}},
      {"bottom-right never below the minimum", kResizeBottom | kResizeRight, 760, 500,
       {-100, -100}, {{100, 50}, 740, 480}},
      {"top edge up", kResizeTop, 1000, 700, {7, -15}, {{100, 35}, 1000, 715}},
      {"top edge down past the minimum: the bottom stays", kResizeTop, 1000, 490, {0, 50},
       {{100, 60}, 1000, 480}},
      {"top-left corner", kResizeTop | kResizeLeft, 1000, 700, {-5, -6}, {{95, 44}, 1005, 706}},
      {"top-right corner", kResizeTop | kResizeRight, 1000, 700, {5, 6}, {{100, 56}, 1005, 694}},
      {"bottom-left corner", kResizeBottom | kResizeLeft, 1000, 700, {5, 6},
       {{105, 50}, 995, 706}},
      {"right edge", kResizeRight, 1000, 700, {-3, 9}, {{100, 50}, 997, 700}},
      {"no motion re-sends both unchanged", kResizeBottom, 1000, 700, {0, 0},
       {{100, 50}, 1000, 700}},
  };
  for (const Case& c : cases) {
    const FakePlatformWindow window = window_of(c.width, c.height);
    EXPECT_EQ(resize_commands(c.sides, window, c.motion, 740, 480), c.expected) << c.what;
  }
  // The new place is reckoned from the outer rectangle and the new size from the inner one. With
  // either unknown there is no result at all, not half of one.
  FakePlatformWindow no_outer = window_of(1000, 700);
  no_outer.outer.reset();
  EXPECT_EQ(resize_commands(kResizeLeft, no_outer, {-10, 0}, 740, 480), std::nullopt);
  FakePlatformWindow no_inner = window_of(1000, 700);
  no_inner.inner.reset();
  EXPECT_EQ(resize_commands(kResizeLeft, no_inner, {-10, 0}, 740, 480), std::nullopt);
}

// Frames of a 1000 × 700 window of its own, the test setting the pointer.
class GuiFrames {
 public:
  // One frame with the pointer at `pointer` and the primary button as given; the pointer shape
  // the frame asked for.
  ImGuiMouseCursor frame(ImVec2 pointer, bool pressed, const std::function<void()>& draw) {
    // Set before the frame begins, because ImGui works out hovering and clicks from these values
    // at its start.
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = pointer;
    io.MouseDown[0] = pressed;
    ImGuiMouseCursor cursor = ImGuiMouseCursor_Arrow;
    // The shape belongs to the frame that asked for it, so it is picked up within that frame.
    gui_.frame(draw, [&] { cursor = ImGui::GetMouseCursor(); });
    return cursor;
  }

 private:
  testing::HeadlessGui gui_{{1000, 700}, 1.0F / 60.0F};
};

TEST(HandleWindowResize, ThePointerShapeOfEachHandle) {
  struct Case {
    ImVec2 pointer;
    ImGuiMouseCursor cursor;
  };
  // The window is 1000 × 700.
  const Case cases[]{
      {{500, 2}, ImGuiMouseCursor_ResizeNS},     {{500, 697}, ImGuiMouseCursor_ResizeNS},
      {{2, 300}, ImGuiMouseCursor_ResizeEW},     {{998, 300}, ImGuiMouseCursor_ResizeEW},
      {{10, 10}, ImGuiMouseCursor_ResizeNWSE},   {{3, 3}, ImGuiMouseCursor_ResizeNWSE},
      {{990, 10}, ImGuiMouseCursor_ResizeNESW},  {{10, 690}, ImGuiMouseCursor_ResizeNESW},
      {{995, 695}, ImGuiMouseCursor_ResizeNWSE}, {{500, 300}, ImGuiMouseCursor_Arrow},
      {{500, 7}, ImGuiMouseCursor_Arrow},
  };
  // Corners reach further in than edges: (10, 10) is still a corner, while (500, 7) is already
  // past the top strip. Where both would fit, as at (3, 3), the corner wins.
  for (const Case& c : cases) {
    // A new context for each case, so no hover or held button carries over from the one before.
    GuiFrames gui;
    FakePlatformWindow window = window_of(1000, 700);
    const auto draw = [&] { handle_window_resize(window); };
    (void)gui.frame(c.pointer, false, draw);  // the handles exist from the first frame on
    EXPECT_EQ(gui.frame(c.pointer, false, draw), c.cursor) << c.pointer.x << "," << c.pointer.y;
    // Hovering changes the pointer's shape but sends nothing.
    EXPECT_TRUE(window.commands.empty());
  }
}

// A press on the left edge, then motion: each frame re-sends position and size; the drag goes on
// once the pointer has left the strip, takes the motion the frame of the release saw, and ends
// there.
TEST(HandleWindowResize, ADragOfTheLeftEdgeThroughTheFake) {
  GuiFrames gui;
  FakePlatformWindow window = window_of(1000, 700);
  const auto draw = [&] { handle_window_resize(window); };
  (void)gui.frame({3, 300}, false, draw);
  (void)gui.frame({3, 300}, true, draw);  // the press: no motion yet
  // The press sends both commands even with no motion, position first and size second; the checks
  // by index rely on that order.
  ASSERT_EQ(window.commands.size(), 2u);
  EXPECT_EQ(window.commands[0], Command(SetOuterPosition{{100, 50}}));
  EXPECT_EQ(window.commands[1], Command(SetInnerSize{1000, 700}));
  // The fake keeps adding to its list, so it is emptied between frames to see what one frame sent.
  window.commands.clear();
  window.motion = {-10, 0};
  // The window has not moved yet under the pointer: it is 40 points outside the strip.
  EXPECT_EQ(gui.frame({-40, 300}, true, draw), ImGuiMouseCursor_ResizeEW);
  ASSERT_EQ(window.commands.size(), 2u);
  EXPECT_EQ(window.commands[0], Command(SetOuterPosition{{90, 50}}));
  EXPECT_EQ(window.commands[1], Command(SetInnerSize{1010, 700}));
  window.commands.clear();
  window.motion = {-3, 0};
  (void)gui.frame({-43, 300}, false, draw);
  ASSERT_EQ(window.commands.size(), 2u);
  // 100 - 3, not 90 - 3: the fake did not carry out the earlier move to 90.
  EXPECT_EQ(window.commands[0], Command(SetOuterPosition{{97, 50}}));
  EXPECT_EQ(window.commands[1], Command(SetInnerSize{1003, 700}));
  window.commands.clear();
  (void)gui.frame({-43, 300}, false, draw);
  // The motion is still set to -3, so silence here means that the drag has ended and not that
  // nothing moved.
  EXPECT_TRUE(window.commands.empty());
}

TEST(HandleWindowResize, TheFloorFollowsThePixelsPerPoint) {
  GuiFrames gui;
  FakePlatformWindow window = window_of(1000, 700);
  // The minimum of 740 × 480 points is multiplied by the scale: 740 · 1.25 = 925 and 480 · 1.25 =
  // 600.
  window.scale = 1.25F;  // 925 × 600 pixels
  const auto draw = [&] { handle_window_resize(window); };
  (void)gui.frame({998, 300}, false, draw);
  (void)gui.frame({998, 300}, true, draw);
  window.commands.clear();
  window.motion = {-200, 0};
  (void)gui.frame({798, 300}, true, draw);
  ASSERT_EQ(window.commands.size(), 2u);
  // 1000 - 200 = 800 lies above 740 but below 925, so a minimum left unscaled would show here as
  // 800.
  EXPECT_EQ(window.commands[1], Command(SetInnerSize{925, 700}));
}

// A header bar of 1000 × 40 at the top of a window's content.
void header(FakePlatformWindow& window, const char* key = "library") {
  ImGui::SetNextWindowPos({0, 0});
  // The page fills the whole window while the drag area takes its top 40 points, which leaves room
  // to click beside the area.
  ImGui::SetNextWindowSize({1000, 700});
  ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoDecoration);
  header_drag_area(window, {0, 0}, {1000, 40}, key);
  ImGui::End();
}

TEST(HeaderDragArea, MovesByTheMotionOfEachFrame) {
  struct Case {
    const char* what;
    std::optional<ScreenRect> outer;
    std::optional<ScreenRect> inner;
    ScreenPoint motion;
    std::optional<ScreenPoint> moved_to;
  };
  // The outer corner is preferred: 100 + 5 and 50 - 3 give (105, 47). Without it the inner corner
  // serves, giving (109, 67). Unlike a resize, a frame without motion sends nothing.
  const Case cases[]{
      {"outer rectangle", ScreenRect{100, 50, 1100, 750}, ScreenRect{104, 70, 1096, 746},
       {5, -3}, ScreenPoint{105, 47}},
      {"inner only", std::nullopt, ScreenRect{104, 70, 1096, 746}, {5, -3}, ScreenPoint{109, 67}},
      {"neither", std::nullopt, std::nullopt, {5, -3}, std::nullopt},
      {"no motion", ScreenRect{100, 50, 1100, 750}, std::nullopt, {0, 0}, std::nullopt},
  };
  for (const Case& c : cases) {
    GuiFrames gui;
    FakePlatformWindow window;
    window.outer = c.outer;
    window.inner = c.inner;
    const auto draw = [&] { header(window); };
    (void)gui.frame({500, 20}, false, draw);
    (void)gui.frame({500, 20}, true, draw);
    // Set after the press, so that the pressing frame has nothing to move by and the one command
    // expected comes from the frame that follows.
    window.motion = c.motion;
    (void)gui.frame({600, 20}, true, draw);
    if (c.moved_to) {
      ASSERT_EQ(window.commands.size(), 1u) << c.what;
      EXPECT_EQ(window.commands[0], Command(SetOuterPosition{*c.moved_to})) << c.what;
    } else {
      EXPECT_TRUE(window.commands.empty()) << c.what;
    }
  }
}

TEST(HeaderDragArea, ADoubleClickTogglesMaximised) {
  struct Case {
    std::optional<bool> maximized;
    bool toggled_to;
  };
  // An unknown state counts as not maximised, so the double click then maximises.
  for (const Case& c : {Case{false, true}, Case{true, false}, Case{std::nullopt, true}}) {
    GuiFrames gui;
    FakePlatformWindow window = window_of(1000, 700);
    window.is_maximized = c.maximized;
    const auto draw = [&] { header(window); };
    (void)gui.frame({500, 20}, false, draw);
    (void)gui.frame({500, 20}, true, draw);
    (void)gui.frame({500, 20}, false, draw);
    EXPECT_TRUE(window.commands.empty()) << "a single click does nothing";
    (void)gui.frame({500, 20}, true, draw);
    // The command comes with the second press itself, without waiting for its release. The release
    // in between is needed, or ImGui would see one long press.
    ASSERT_EQ(window.commands.size(), 1u);
    EXPECT_EQ(window.commands[0], Command(SetMaximized{c.toggled_to}));
  }
  // Below the bar, a double click is not the area's.
  GuiFrames gui;
  FakePlatformWindow window = window_of(1000, 700);
  const auto draw = [&] { header(window); };
  // The same up, down, up, down as above, at 60 points down: inside the page but below the 40 of
  // the bar.
  for (bool pressed : {false, true, false, true}) (void)gui.frame({500, 60}, pressed, draw);
  EXPECT_TRUE(window.commands.empty());
}

TEST(DragWindow, MovesWhileTheLastItemIsHeld) {
  GuiFrames gui;
  FakePlatformWindow window = window_of(1000, 700);
  const auto draw = [&] {
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize({200, 700});
    ImGui::Begin("sidebar", nullptr, ImGuiWindowFlags_NoDecoration);
    ImGui::InvisibleButton("strip", {200, 30});
    // Has to follow its item directly, because it acts on the last one submitted; another widget
    // in between would become the handle.
    drag_window(window);
    ImGui::End();
  };
  (void)gui.frame({50, 10}, false, draw);
  // Stays set over the next frames, so the pointer merely resting on the strip is tested with
  // motion present.
  window.motion = {4, 4};
  (void)gui.frame({50, 10}, false, draw);
  EXPECT_TRUE(window.commands.empty()) << "not held";
  (void)gui.frame({50, 10}, true, draw);
  (void)gui.frame({54, 14}, true, draw);
  ASSERT_FALSE(window.commands.empty());
  // Looks at the last command alone, since the pressing frame may have sent one as well. 100 + 4
  // and 50 + 4 give (104, 54).
  EXPECT_EQ(window.commands.back(), Command(SetOuterPosition{{104, 54}}));
  // The frame of the release moves by what it saw; the next one does not.
  window.commands.clear();
  window.motion = {1, 2};
  (void)gui.frame({55, 16}, false, draw);
  // The whole list is compared, so the release may send one move and no more: 100 + 1 and 50 + 2.
  EXPECT_EQ(window.commands, std::vector<Command>{Command(SetOuterPosition{{101, 52}})});
  window.commands.clear();
  (void)gui.frame({55, 16}, false, draw);
  EXPECT_TRUE(window.commands.empty());
}

}  // namespace
}  // namespace tolvane::ui::shell
