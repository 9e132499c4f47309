/*
 * Draws form widgets in simulated ImGui frames and checks their sizes, colours and answers to
 * clicks. Each test hands a draw lambda to frames_, which runs it once per frame; a click runs it
 * over several frames, from rest to release. A first frame often serves to learn where a widget
 * lies, so that the click can aim at it. The tests then read the widget's result, or look for
 * vertices of a given colour in the draw lists.
 */
#include "ui/widgets/form_widgets.hpp"

#include <gtest/gtest.h>

#include <string>

#include <cstring>

#include "ui/testing/fake_platform_window.hpp"
#include "ui/testing/fake_texture_context.hpp"
#include "ui/testing/imgui_frames.hpp"
#include "ui/widgets/row_layout.hpp"
#include "ui/widgets/widget_scope.hpp"

namespace tolvane::ui::widgets {
namespace {

using testing::ImGuiFrames;
using testing::packed;
using theme::kDarkPalette;

// scope_ is built from the three members before it. Members are constructed in the order of
// declaration and destroyed in reverse, so it must stay last.
class FormWidgets : public ::testing::Test {
 protected:
  ImGuiFrames frames_;
  testing::FakeTextureContext textures_;
  testing::FakePlatformWindow window_;
  WidgetResources resources_;
  WidgetScope scope_{resources_, textures_, window_};
};

TEST_F(FormWidgets, AnInputFieldIsAsWideAsItsRegionAndItsEditWhatTheMarginsLeave) {
  struct Case {
    float region;
    float edit;
  };
  // The margins take 22 of the width: 300 leaves 278 and 23 leaves 1. At 22 nothing is left, and
  // at 15 the edit stops at 0 instead of going negative.
  for (const Case& c : {Case{300, 278}, Case{22, 0}, Case{15, 0}, Case{23, 1}}) {
    SCOPED_TRACE(c.region);
    std::string text = "name";
    Response response;
    ImVec2 edit;
    frames_.frame([&] {
      // The region: a row that far wide.
      RowLayout row({{0, 0}, {c.region, 40}}, RowDirection::kLeftToRight, CrossAlign::kTop);
      response = input_field(text, "", false, kDarkPalette);
      // ImGui reports the item submitted last, so this has to follow input_field directly to
      // measure its edit.
      edit = ImGui::GetItemRectSize();
    });
    EXPECT_EQ(response.rect.GetWidth(), c.region);
    EXPECT_EQ(edit.x, c.edit);
  }
}

// The positions and texture places of the glyphs the host window drew in `colour`.
std::vector<float> glyph_geometry(ImU32 colour) {
  std::vector<float> geometry;
  for (const ImDrawVert& vertex : ImGuiFrames::vertices_in(ImGuiFrames::host_draw_list(), colour)) {
    // The texture place counts as well as the position, since two characters may cover the same
    // box and differ only in their place in the atlas.
    geometry.insert(geometry.end(), {vertex.pos.x, vertex.pos.y, vertex.uv.x, vertex.uv.y});
  }
  return geometry;
}

TEST_F(FormWidgets, AMaskedFieldDrawsNoTypedCharacterAndItsHintOnlyWhileEmpty) {
  const ImU32 text_colour = ImGui::GetColorU32(ImGuiCol_Text);
  const auto drawn = [&](std::string text, bool masked) {
    frames_.frame([&] { input_field(text, "Password", masked, kDarkPalette); });
    return glyph_geometry(text_colour);
  };
  EXPECT_FALSE(drawn("abc", false).empty());
  EXPECT_NE(drawn("abc", false), drawn("xyz", false));
  // Equal geometry means the same glyphs at the same places whatever was typed; the check after it
  // rules out that both were equal for being empty.
  EXPECT_EQ(drawn("abc", true), drawn("xyz", true));
  EXPECT_FALSE(drawn("abc", true).empty());

  const ImU32 hint_colour = packed(kDarkPalette.text_muted);
  std::string text;
  frames_.frame([&] { input_field(text, "Password", true, kDarkPalette); });
  EXPECT_EQ(glyph_geometry(hint_colour).size(), std::strlen("Password") * 4 * 4);
  text = "a";
  frames_.frame([&] { input_field(text, "Password", true, kDarkPalette); });
  EXPECT_TRUE(glyph_geometry(hint_colour).empty());
}

TEST_F(FormWidgets, TheFocusOutlineShowsOnlyWhileTheEditHasFocusInAFocusedWindow) {
  std::string text;
  Response field;
  const ImU32 outline = packed(kDarkPalette.accent);
  const auto draw = [&] {
    ImGui::SetCursorScreenPos({20, 20});
    field = input_field(text, "", false, kDarkPalette);
  };
  window_.has_focus = true;
  frames_.frame(draw, {400, 300});
  EXPECT_FALSE(ImGuiFrames::draws_in(ImGuiFrames::host_draw_list(), outline, field.rect));
  frames_.click(field.rect.GetCenter(), draw, {400, 300});
  EXPECT_TRUE(field.has_focus);
  EXPECT_TRUE(ImGuiFrames::draws_in(ImGuiFrames::host_draw_list(), outline, field.rect));
  // The platform window loses the focus: the edit keeps ImGui's, the outline goes.
  window_.has_focus = false;
  frames_.frame(draw, {400, 300});
  EXPECT_TRUE(field.has_focus);
  EXPECT_FALSE(ImGuiFrames::draws_in(ImGuiFrames::host_draw_list(), outline, field.rect));
  window_.has_focus = true;
  frames_.frame(draw, {400, 300});
  EXPECT_TRUE(ImGuiFrames::draws_in(ImGuiFrames::host_draw_list(), outline, field.rect));
  // A click elsewhere in the window takes the focus away.
  frames_.click({300, 250}, draw, {400, 300});
  // The click ends with the frame of its release; one more frame lets the field and the draw list
  // show the state after it.
  frames_.frame(draw, {400, 300});
  EXPECT_FALSE(field.has_focus);
  EXPECT_FALSE(ImGuiFrames::draws_in(ImGuiFrames::host_draw_list(), outline, field.rect));
}

TEST_F(FormWidgets, ASwitchFlipsAndMovesItsKnobInTheFrameOfTheClick) {
  bool on = false;
  Response response;
  std::vector<bool> changed;
  const auto draw = [&] {
    ImGui::SetCursorScreenPos({40, 40});
    response = switch_toggle(on, kDarkPalette);
    changed.push_back(response.changed);
  };
  frames_.frame(draw);
  EXPECT_EQ(response.rect.GetWidth(), 32);
  EXPECT_FLOAT_EQ(response.rect.GetHeight(), 18.4F);
  // The knob's centre: the mean of its white vertices.
  const auto knob_x = [] {
    const auto white = ImGuiFrames::vertices_in(ImGuiFrames::host_draw_list(), IM_COL32_WHITE);
    float sum = 0;
    for (const ImDrawVert& vertex : white) sum += vertex.pos.x;
    return white.empty() ? 0.0F : sum / static_cast<float>(white.size());
  };
  // Off, the knob's centre sits half the switch's height from the left end: 18.4 / 2 = 9.2, so at
  // 40 + 9.2 = 49.2.
  EXPECT_NEAR(knob_x(), 40 + 9.2F, 0.6F);
  EXPECT_TRUE(ImGuiFrames::draws_in(ImGuiFrames::host_draw_list(), packed(kDarkPalette.border),
                                    response.rect));
  changed.clear();
  frames_.click(response.rect.GetCenter(), draw);
  EXPECT_TRUE(on);
  // Rest, press, the frames held, release: only the release changes it.
  std::vector<bool> expected(2 + ImGuiFrames::kHandHeldFrames, false);
  expected.push_back(true);
  EXPECT_EQ(changed, expected);
  // Mirrored to the right end: 40 + 32 - 9.2 = 62.8. No frame is drawn after the click, so the
  // frame of the release already has to show the new place.
  EXPECT_NEAR(knob_x(), 40 + 32 - 9.2F, 0.6F);
  EXPECT_TRUE(ImGuiFrames::draws_in(ImGuiFrames::host_draw_list(), packed(kDarkPalette.accent),
                                    response.rect));
}

TEST_F(FormWidgets, ACheckboxRowTogglesFromAClickFarRightOfItsBox) {
  bool on = false;
  Response response;
  const auto draw = [&] {
    ImGui::SetCursorScreenPos({10, 10});
    response = checkbox_row(on, "Save to library", kDarkPalette);
  };
  frames_.frame(draw, {500, 200});
  // The row reaches from the cursor at 10 to the right edge of the display at 500, so the click at
  // x = 480 is still on it.
  EXPECT_EQ(response.rect.GetWidth(), 490);
  EXPECT_EQ(response.rect.GetHeight(), 28);
  frames_.click({480, response.rect.GetCenter().y}, draw, {500, 200});
  EXPECT_TRUE(on);
  EXPECT_TRUE(response.changed);
  // Checked: the box is filled with the accent and holds the check icon.
  EXPECT_TRUE(ImGuiFrames::draws_in(ImGuiFrames::host_draw_list(), packed(kDarkPalette.accent),
                                    {{10, 10}, {28, 38}}));
  EXPECT_EQ(textures_.created.back(), "icon:check");
}

TEST_F(FormWidgets, ADisabledConfirmGivesNothingAndCancelStillWorks) {
  for (const bool enabled : {true, false}) {
    SCOPED_TRACE(enabled);
    DialogButtonClicks last;
    ImRect confirm;
    ImRect cancel;
    const auto draw = [&] {
      last = dialog_buttons("Cancel", "Delete", ButtonVariant::kDanger, enabled, kDarkPalette);
    };
    // Where the two buttons are: the row's last two items, right to left.
    frames_.frame([&] {
      dialog_buttons("Cancel", "Delete", ButtonVariant::kDanger, enabled, kDarkPalette);
      // The row runs right to left, so cancel is submitted after confirm and is the item whose
      // rectangle ImGui still holds.
      cancel = {ImGui::GetItemRectMin(), ImGui::GetItemRectMax()};
    });
    const float right = ImGui::GetIO().DisplaySize.x;
    confirm = {{cancel.Max.x + 8 + 4, cancel.Min.y}, {right, cancel.Max.y}};
    EXPECT_EQ(ImGuiFrames::draws_in(ImGuiFrames::host_draw_list(), packed(kDarkPalette.danger),
                                    confirm),
              enabled);
    // The confirm button's label: white while enabled.
    EXPECT_EQ(ImGuiFrames::draws_in(ImGuiFrames::host_draw_list(), IM_COL32_WHITE, confirm), enabled);
    frames_.click(confirm.GetCenter(), draw);
    EXPECT_FALSE(last.cancel);
    EXPECT_EQ(last.confirm, enabled);
    frames_.click(cancel.GetCenter(), draw);
    EXPECT_TRUE(last.cancel);
    EXPECT_FALSE(last.confirm);
  }
}

TEST_F(FormWidgets, TheDialogBackdropSwallowsAClickOnWhatLiesBehindIt) {
  // The pass without the dialog shows that the click does reach the button; without it, a missed
  // click in the second pass would prove nothing.
  for (const bool shown : {false, true}) {
    SCOPED_TRACE(shown);
    bool clicked = false;
    bool inside = false;
    const auto draw = [&] {
      ImGui::SetCursorScreenPos({20, 20});
      // Keeps a click from whichever frame it came in. Once clicked is true the || skips the call,
      // so the button is no longer submitted.
      clicked = clicked || ImGui::Button("behind", {100, 40});
      if (shown) {
        dialog_window("test-dialog", {200, 100}, [&] {
          inside = inside || ImGui::Button("inside", {200, 100});
        });
      }
    };
    frames_.click({70, 40}, draw);
    EXPECT_EQ(clicked, !shown);
    if (!shown) continue;
    // The backdrop covers the window in black at alpha 46; the dialog sits in the middle.
    bool backdrop = false;
    // The corner pixel is far from the centred dialog of 200 by 100. Every list is searched, as
    // the backdrop need not be drawn into the host window's.
    for (const ImDrawList* list : ImGuiFrames::draw_lists()) {
      backdrop = backdrop || ImGuiFrames::draws_in(list, packed(kBackdropColour), {{0, 0}, {1, 1}});
    }
    EXPECT_TRUE(backdrop);
    frames_.click({400, 300}, draw);
    EXPECT_TRUE(inside);
  }
  // Not drawn for a frame, the dialog is gone and the window behind takes clicks again.
  bool clicked = false;
  frames_.click({70, 40}, [&] {
    ImGui::SetCursorScreenPos({20, 20});
    clicked = clicked || ImGui::Button("behind", {100, 40});
  });
  EXPECT_TRUE(clicked);
}

// A dialog fitted to its contents keeps its top edge when a line appears in it, and asks for the
// frame that shows the taller contents whole.
TEST_F(FormWidgets, AFittedDialogGrowsDownwardsAndAsksForTheFrameThatShowsItWhole) {
  int lines = 2;
  ImRect dialog;
  const auto draw = [&] {
    dialog_window("fitted-dialog", {200, 0}, [&] {
      for (int i = 0; i < lines; ++i) ImGui::Button(std::to_string(i).c_str(), {200, 30});
      // Read inside the body, where the current window is the dialog; after dialog_window returns
      // it would be another one.
      dialog = ImGui::GetCurrentWindow()->Rect();
    });
  };
  // ImGui fits a window to the contents measured in the frame before, so a few frames pass until
  // the size and the centred place hold still.
  for (int i = 0; i < 4; ++i) frames_.frame(draw);
  const float top = dialog.Min.y;
  EXPECT_NEAR(dialog.GetCenter().y, 300, 1);
  const int asked = *textures_.repaints;
  lines = 4;
  // The contents now have four lines, but the size still comes from the frame with two: this is
  // the frame that has to ask for another.
  frames_.frame(draw);
  EXPECT_GT(*textures_.repaints, asked);
  frames_.frame(draw);
  // The growth goes to the bottom: were the dialog centred anew, two more lines of 30 would raise
  // its top by at least 30.
  EXPECT_FLOAT_EQ(dialog.Min.y, top);
  EXPECT_GT(dialog.GetHeight(), 4 * 30);
  const int settled = *textures_.repaints;
  frames_.frame(draw);
  // Once the size fits, no more frames may be asked for, or the dialog would keep the program
  // redrawing without end.
  EXPECT_EQ(*textures_.repaints, settled);
  EXPECT_FLOAT_EQ(dialog.Min.y, top);
}

TEST_F(FormWidgets, TheModalCardFramesItsBodyAndReturnsItsOutcome) {
  ImRect body;
  float body_width = 0;
  int outcome = 0;
  frames_.frame([&] {
    ImGui::SetCursorScreenPos({100, 100});
    outcome = modal_card(kDarkPalette, [&] {
      body_width = available_width();
      ImGui::Button("body", {body_width, 30});
      body = {ImGui::GetItemRectMin(), ImGui::GetItemRectMax()};
      return 7;
    });
  }, {500, 400});
  EXPECT_EQ(outcome, 7);
  // Inset by the margin and the outline; as wide as the region less both.
  EXPECT_EQ(body.Min.x, 124.5F);
  EXPECT_EQ(body.Min.y, 124.5F);
  // The region runs from the cursor at 100 to the right edge at 500, thus 400; 24.5 is lost on
  // either side, which leaves 351.
  EXPECT_EQ(body_width, 400 - 49);
  const ImRect card{{100, 100}, {500, body.Max.y + 24.5F}};
  EXPECT_TRUE(ImGuiFrames::draws_in(ImGuiFrames::host_draw_list(), packed(kDarkPalette.surface), card));
  // The shadow below the card, from the texture made once.
  EXPECT_EQ(std::count(textures_.created.begin(), textures_.created.end(), "card-shadow:48:16"), 1);
  EXPECT_TRUE(ImGuiFrames::draws_in(ImGuiFrames::host_draw_list(), packed(kCardShadowColour),
                                    {{card.Min.x, card.Max.y}, {card.Max.x, card.Max.y + 60}}));
}

}  // namespace
}  // namespace tolvane::ui::widgets
