/*
 * Runs the window control buttons in hand-driven ImGui frames against a fake platform window and
 * fake textures, and checks their geometry, drawing, commands and hover texts. The widget calls
 * take little more than a palette; the fixture's scope supplies the fakes. A test passes a drawing
 * callback to a frame or a click, then reads the outcome from the draw list, the fakes or an
 * installed item log. Those records add up over frames, so tests clear them between steps or
 * compare the whole record.
 */
#include "ui/widgets/window_controls.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ui/testing/fake_platform_window.hpp"
#include "ui/testing/fake_texture_context.hpp"
#include "ui/testing/imgui_frames.hpp"
#include "ui/widgets/item_log.hpp"
#include "ui/widgets/row_layout.hpp"
#include "ui/widgets/shared_widgets.hpp"
#include "ui/widgets/widget_scope.hpp"

namespace tolvane::ui::widgets {
namespace {

using testing::FakePlatformWindow;
using testing::ImGuiFrames;
using theme::kDarkPalette;

// Each side is 8/3 + 20/3 = 28/3, about 9.33. The back square is the front one moved 4 right and 4
// up, and together they fill a square of 40/3 centred on the given point. The second case is the
// first moved by {100, 50}.
TEST(RestoreSymbol, TwoSquaresOfAThirdOf28AroundTheCentre) {
  struct Case {
    ImVec2 centre;
    ImRect front;
    ImRect back;
  };
  const Case cases[] = {
      {{0, 0}, {{-20.0F / 3, -8.0F / 3}, {8.0F / 3, 20.0F / 3}}, {{-8.0F / 3, -20.0F / 3}, {20.0F / 3, 8.0F / 3}}},
      {{100, 50},
       {{100 - 20.0F / 3, 50 - 8.0F / 3}, {100 + 8.0F / 3, 50 + 20.0F / 3}},
       {{100 - 8.0F / 3, 50 - 20.0F / 3}, {100 + 20.0F / 3, 50 + 8.0F / 3}}},
  };
  for (const Case& c : cases) {
    const RestoreSymbol symbol = restore_symbol(c.centre);
    for (const auto& [got, want] : {std::pair{symbol.front, c.front}, std::pair{symbol.back, c.back}}) {
      EXPECT_NEAR(got.Min.x, want.Min.x, 1e-4);
      EXPECT_NEAR(got.Min.y, want.Min.y, 1e-4);
      EXPECT_NEAR(got.Max.x, want.Max.x, 1e-4);
      EXPECT_NEAR(got.Max.y, want.Max.y, 1e-4);
      EXPECT_NEAR(got.GetWidth(), kRestoreSide, 1e-4);
      EXPECT_NEAR(got.GetHeight(), kRestoreSide, 1e-4);
    }
  }
}

// `scope_` is declared last because it is built from the three members before it: they exist when
// it is made and are still there when it is destroyed.
class WindowControls : public ::testing::Test {
 protected:
  ImGuiFrames frames_;
  testing::FakeTextureContext textures_;
  FakePlatformWindow window_;
  WidgetResources resources_;
  WidgetScope scope_{resources_, textures_, window_};
};

TEST_F(WindowControls, TheRestoreButtonDrawsTheBackSquareOnlyOutsideTheFrontOne) {
  Response response;
  frames_.frame([&] {
    ImGui::SetCursorScreenPos({100, 100});
    response = window_control_buttons(kDarkPalette, true);
  });
  // Computed from the button's own centre by the same function, which is why the clip edges below
  // can be compared exactly.
  const RestoreSymbol symbol = restore_symbol(response.rect.GetCenter());
  const ImDrawList* list = ImGuiFrames::host_draw_list();
  ASSERT_FALSE(ImGuiFrames::vertices_in(list, testing::packed(kDarkPalette.text)).empty());
  // The back square is drawn twice, clipped once to the strip above the front square and once to
  // the strip right of it, so none of it shows inside the front square.
  bool above = false;
  bool right = false;
  for (const ImDrawCmd& command : list->CmdBuffer) {
    // Commands without elements draw nothing, so their clip rectangles prove nothing.
    if (command.ElemCount == 0) continue;
    // A clip rectangle holds left, top, right and bottom in x, y, z and w: this one ends where the
    // front square begins.
    above = above || command.ClipRect.w == symbol.front.Min.y;
    // Starting at the front square's top as well keeps this strip from overlapping the one above,
    // so the corner is not drawn twice.
    right = right ||
            (command.ClipRect.x == symbol.front.Max.x && command.ClipRect.y == symbol.front.Min.y);
  }
  EXPECT_TRUE(above);
  EXPECT_TRUE(right);
  // No icon: the symbol is drawn, not rasterised; not maximised, the "square" icon is.
  EXPECT_TRUE(textures_.created.empty());
  // The record still covers the first frame, so a single entry afterwards also shows that only
  // this frame made an icon.
  frames_.frame([&] { window_control_buttons(kDarkPalette, false); });
  EXPECT_EQ(textures_.created, (std::vector<std::string>{"icon:square"}));
}

TEST_F(WindowControls, TheHeaderButtonsSendTheirCommandsToTheWindow) {
  using Command = FakePlatformWindow::Command;
  const auto header = [&] {
    RowLayout row({{0, 0}, {400, 40}}, RowDirection::kRightToLeft, CrossAlign::kCentre);
    page_header_with_window_controls(kDarkPalette);
  };
  // Right to left from the edge: close, maximise or restore, minimise.
  const float step = icon_button_size().x + ImGui::GetStyle().ItemSpacing.x;
  const float close_x = 400 - icon_button_size().x / 2;
  struct Case {
    std::optional<bool> maximised;
    float x;
    Command expected;
  };
  const Case cases[] = {
      {false, close_x, FakePlatformWindow::Close{}},
      {false, close_x - step, FakePlatformWindow::SetMaximized{true}},
      {std::nullopt, close_x - step, FakePlatformWindow::SetMaximized{true}},
      {true, close_x - step, FakePlatformWindow::SetMaximized{false}},
      {true, close_x - 2 * step, FakePlatformWindow::Minimize{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    window_.is_maximized = c.maximised;
    // Cleared for each case, so the comparison also fails when a click sends a second command.
    window_.commands.clear();
    frames_.click({c.x, 20}, header);
    EXPECT_EQ(window_.commands, (std::vector<Command>{c.expected}));
  }
}

// A bar of icon buttons as the title bars have them (the window's own at the right end, the
// page's beside them) and as a footer has them at the window's bottom: each button's hover text
// lies within the window and covers no other button of its bar.
TEST_F(WindowControls, EachButtonsTooltipCoversNoOtherButtonOfItsBar) {
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  const struct {
    const char* name;
    float top;
  } bars[] = {{"title bar", 0}, {"footer", display.y - 40}};
  for (const auto& bar : bars) {
    SCOPED_TRACE(bar.name);
    ItemLog log;
    ItemLog* previous = install_item_log(&log);
    const auto draw = [&] {
      RowLayout row({{0, bar.top}, {display.x, bar.top + 40}}, RowDirection::kRightToLeft,
                    CrossAlign::kCentre);
      page_header_with_window_controls(kDarkPalette);
      (void)icon_button("x", "Close this long-named thing", kDarkPalette);
      (void)icon_button("folder-open", "Open", kDarkPalette);
      (void)icon_button("refresh-cw", "Refresh", kDarkPalette);
      (void)icon_button("plus", "Import", kDarkPalette);
    };
    frames_.frame(draw);
    // A copy, because the log is cleared for each hovered button below.
    const std::vector<LoggedItem> buttons = log.items;
    // Three window buttons and the four of the page.
    ASSERT_EQ(buttons.size(), 7U);
    for (const LoggedItem& hovered : buttons) {
      SCOPED_TRACE(hovered.text);
      frames_.move_to(hovered.rect.GetCenter());
      // Two frames follow the move of the pointer, with the log cleared before each, so only the
      // second frame's tooltip is judged.
      log.clear();
      frames_.frame(draw);
      log.clear();
      frames_.frame(draw);
      ASSERT_EQ(log.tooltips, std::vector<std::string>{hovered.text});
      ASSERT_EQ(log.tooltip_rects.size(), 1U);
      const ImRect tip = log.tooltip_rects.front();
      EXPECT_GE(tip.Min.x, 0);
      EXPECT_GE(tip.Min.y, 0);
      EXPECT_LE(tip.Max.x, display.x);
      EXPECT_LE(tip.Max.y, display.y);
      // The list includes the hovered button, so the tooltip must stay off that one too. Touching
      // edges do not count as overlapping.
      for (const LoggedItem& other : buttons) {
        EXPECT_FALSE(tip.Overlaps(other.rect)) << "covers " << other.text;
      }
    }
    install_item_log(previous);
  }
}

}  // namespace
}  // namespace tolvane::ui::widgets
