/*
 * Lays out setting rows in ImGui frames and checks the rectangles and glyph vertices that come
 * out. The closures copy each control's rectangle to a local outside the frame, so the checks run
 * once the frame is over. The vertical checks rest on a row 40 points high that starts at 0, with
 * its middle at 20.
 */
#include "ui/widgets/setting_row.hpp"

#include <gtest/gtest.h>

#include "ui/testing/imgui_frames.hpp"
#include "ui/widgets/list_card.hpp"
#include "ui/widgets/row_layout.hpp"
#include "ui/widgets/shared_widgets.hpp"

namespace tolvane::ui::widgets {
namespace {

using testing::ImGuiFrames;
using theme::kDarkPalette;

TEST(SettingRow, FortyPointsHighWithItsControlsRightToLeftInAnyWidth) {
  for (const float width : {600.0F, 120.0F}) {
    SCOPED_TRACE(width);
    ImGuiFrames frames;
    ImRect first;
    ImRect second;
    float below = 0;
    frames.frame(
        [&] {
          // The control drawn first ends at the right edge, and the second ends one item spacing
          // to its left. At a width of 120 this has to hold although the texts have little room.
          setting_row("Single window", std::string_view("Read comics inside the main window"),
                      kDarkPalette.text, kDarkPalette.text_muted, [&] {
                        first = action_button("On", ButtonVariant::kPrimary, kDarkPalette).rect;
                        second = action_button("Off", ButtonVariant::kSecondary, kDarkPalette).rect;
                      });
          below = ImGui::GetCursorScreenPos().y;
        },
        {width, 300});
    // ImGui adds its item spacing after the row, so the cursor stands at 40 plus that spacing.
    EXPECT_EQ(below, 40 + ImGui::GetStyle().ItemSpacing.y);
    EXPECT_EQ(first.Max.x, width);
    EXPECT_EQ(second.Max.x, first.Min.x - ImGui::GetStyle().ItemSpacing.x);
    EXPECT_EQ(first.GetCenter().y, 20);
    EXPECT_EQ(second.GetCenter().y, 20);
  }
}

TEST(SettingRow, InACardItsControlsEndAtTheCardsInnerMargin) {
  ImGuiFrames frames;
  ImRect control;
  float right_after = 0;
  frames.frame(
      [&] {
        content_card({kDarkPalette.surface, kDarkPalette.border}, 400, [&](float) {
          setting_row("Theme", std::nullopt, kDarkPalette.text, kDarkPalette.text_muted, [&] {
            control = action_button("Dark", ButtonVariant::kSecondary, kDarkPalette).rect;
          });
        });
        right_after = ImGui::GetContentRegionAvail().x;
      },
      {600, 300});
  // Measured from the card's edge at 400, not from the window's at 600.
  EXPECT_EQ(control.Max.x, 400 - kListCardMargin);
  // The window's own width is back for what follows the card.
  EXPECT_EQ(right_after, 600);
}

TEST(SettingRow, ATitleWithoutDescriptionSitsOnTheRowsMiddle) {
  ImGuiFrames frames;
  std::vector<const ImDrawVert*> glyphs;
  frames.frame([&] {
    setting_row("Version", std::nullopt, kDarkPalette.text, kDarkPalette.text_muted, [] {});
  });
  const auto title = ImGuiFrames::vertices_in(ImGuiFrames::host_draw_list(),
                                              testing::packed(kDarkPalette.text));
  ASSERT_FALSE(title.empty());
  // Both start beyond any real position, so the first vertex replaces them.
  float top = 1e9F;
  float bottom = -1e9F;
  for (const ImDrawVert& vertex : title) {
    top = std::min(top, vertex.pos.y);
    bottom = std::max(bottom, vertex.pos.y);
  }
  // The glyph quads span the 12-point line, centred on the row.
  EXPECT_NEAR((top + bottom) / 2, 20, 2);
  // With a middle of at most 22, a top below 10 would mean 24 points or more in height, too much
  // for one line.
  EXPECT_GT(top, 10);
}

}  // namespace
}  // namespace tolvane::ui::widgets
