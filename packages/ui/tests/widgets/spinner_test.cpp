/*
 * Draws the spinner in ImGui frames and records how it asks for the next one. The request goes
 * through the open widget scope: to the scope's delay callback if it has one, otherwise to the
 * texture context's repaint count. A spinner that is out of view or has no scope asks for nothing.
 */
#include "ui/widgets/spinner.hpp"

#include <chrono>
#include <vector>

#include <gtest/gtest.h>

#include "ui/testing/fake_platform_window.hpp"
#include "ui/testing/fake_texture_context.hpp"
#include "ui/testing/imgui_frames.hpp"
#include "ui/widgets/widget_scope.hpp"

namespace tolvane::ui::widgets {
namespace {

using testing::ImGuiFrames;
using theme::kDarkPalette;

// Holds no scope of its own, since the tests differ in the callback they give it and in how long
// it lives.
class SpinnerTest : public ::testing::Test {
 protected:
  ImGuiFrames frames_;
  testing::FakeTextureContext textures_;
  testing::FakePlatformWindow window_;
  WidgetResources resources_;
};

TEST_F(SpinnerTest, AsksForAFrameEachTimeItIsDrawnAndTurns) {
  WidgetScope scope(resources_, textures_, window_);
  const ImU32 colour = testing::packed(kDarkPalette.text);
  // Keeps one vertex of each frame's arc; a change in either coordinate shows that it turned.
  std::vector<ImVec2> first_points;
  for (int frame = 0; frame < 3; ++frame) {
    frames_.frame([] {
      ImGui::SetCursorScreenPos({50, 50});
      spinner(kDarkPalette);
    });
    const auto drawn = ImGuiFrames::vertices_in(ImGuiFrames::host_draw_list(), colour);
    ASSERT_FALSE(drawn.empty());
    for (const ImDrawVert& vertex : drawn) {
      // Contains leaves out the right and bottom edges, so the arc must stay short of them.
      EXPECT_TRUE(ImRect(50, 50, 50 + kSpinnerSize, 50 + kSpinnerSize).Contains(vertex.pos));
    }
    first_points.push_back(drawn.front().pos);
  }
  EXPECT_EQ(*textures_.repaints, 3);
  EXPECT_FALSE(first_points[0].x == first_points[1].x && first_points[0].y == first_points[1].y)
      << "the arc moved between frames";

  // The scope is still open here, so it is the missing spinner that keeps the count at 3.
  for (int frame = 0; frame < 3; ++frame) frames_.frame([] {});
  EXPECT_EQ(*textures_.repaints, 3) << "gone: no more frames asked for";
}

// A window that draws only for the spinner draws ten frames a second, not one per display frame.
TEST_F(SpinnerTest, AWindowThatTakesLaterFramesIsAskedForOneATenthOfASecondOn) {
  // Declared before the scope, whose callback refers to it.
  std::vector<std::chrono::steady_clock::duration> asked;
  WidgetScope scope(resources_, textures_, window_,
                    [&](std::chrono::steady_clock::duration delay) { asked.push_back(delay); });
  for (int frame = 0; frame < 2; ++frame) frames_.frame([] { spinner(kDarkPalette); });
  ASSERT_EQ(asked.size(), 2u);
  for (const auto delay : asked) EXPECT_EQ(delay, std::chrono::milliseconds(100));
  EXPECT_EQ(*textures_.repaints, 0) << "no frame asked for at once";
}

TEST_F(SpinnerTest, OutOfSightOrOutsideAScopeItAsksForNoFrame) {
  {
    WidgetScope scope(resources_, textures_, window_);
    frames_.frame([] {
      // Far below the visible part of the window, so the spinner is clipped.
      ImGui::SetCursorScreenPos({50, 5000});
      spinner(kDarkPalette);
    });
  }
  // The scope ended with the block above, so this spinner is in view but has none to ask; the
  // count covers both cases.
  frames_.frame([] { spinner(kDarkPalette); });
  EXPECT_EQ(*textures_.repaints, 0);
}

}  // namespace
}  // namespace tolvane::ui::widgets
