/*
 * Draws buttons, labels and fitted lines in ImGui frames, then searches the draw list for their
 * colours, textures and vertices. The fixture keeps a widget scope open over a fake texture
 * context, which records the icons asked for by name. Hover and click tests need several frames in
 * order: one to learn where the button lies, one with the pointer on it, then one each for press
 * and release. The draw list is fetched again after a frame whose drawing is to be checked.
 */
#include "ui/widgets/shared_widgets.hpp"

#include <gtest/gtest.h>

#include "ui/testing/fake_platform_window.hpp"
#include "ui/testing/fake_texture_context.hpp"
#include "ui/testing/imgui_frames.hpp"
#include "ui/widgets/ellipsis_label.hpp"
#include "ui/widgets/internal/text.hpp"
#include "ui/widgets/widget_scope.hpp"

namespace tolvane::ui::widgets {
namespace {

using testing::ImGuiFrames;
using testing::packed;
using theme::Color32;
using theme::kDarkPalette;
using theme::kLightPalette;
using theme::ThemePalette;

TEST(ButtonVariants, ColoursOfEveryVariantInBothPalettes) {
  constexpr Color32 kWhite{255, 255, 255, 255};
  struct Case {
    const ThemePalette* palette;
    ButtonVariant variant;
    VariantColours expected;
  };
  // The blended channels are rounded to the nearest whole number. In the dark palette red goes
  // from 28 towards 157: 28 + 0.16 × 129 = 48.64, so 49. In the light one blue goes from 246
  // towards 93: 246 - 0.16 × 153 = 221.52, so 222.
  const Case cases[] = {
      {&kDarkPalette, ButtonVariant::kPrimary,
       {kDarkPalette.accent, kDarkPalette.accent_hover, kDarkPalette.panel}},
      // 1C2531 moved 16 % towards 9DB9DA.
      {&kDarkPalette, ButtonVariant::kSecondary,
       {kDarkPalette.accent_soft, {49, 61, 76, 255}, kDarkPalette.accent}},
      {&kDarkPalette, ButtonVariant::kGhost,
       {{0, 0, 0, 0}, kDarkPalette.accent_soft, kDarkPalette.text_secondary}},
      {&kDarkPalette, ButtonVariant::kDanger, {kDarkPalette.danger, {0xC0, 0x6A, 0x6A, 224}, kWhite}},
      {&kLightPalette, ButtonVariant::kPrimary,
       {kLightPalette.accent, kLightPalette.accent_hover, kLightPalette.panel}},
      // EDF1F6 moved 16 % towards 1B365D.
      {&kLightPalette, ButtonVariant::kSecondary,
       {kLightPalette.accent_soft, {203, 211, 222, 255}, kLightPalette.accent}},
      {&kLightPalette, ButtonVariant::kDanger,
       {kLightPalette.danger, {0xB3, 0x46, 0x46, 224}, kWhite}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.variant));
    EXPECT_EQ(variant_colours(c.variant, *c.palette), c.expected);
  }
  // Only the alpha changes: half of 255 is 127.5, which rounds up to 128.
  EXPECT_EQ(with_opacity(kDarkPalette.accent, 0.5F), (Color32{0x9D, 0xB9, 0xDA, 128}));
}

// Frames on an ImGui context with the icons of a fake texture context.
class SharedWidgets : public ::testing::Test {
 protected:
  ImGuiFrames frames_;
  testing::FakeTextureContext textures_;
  testing::FakePlatformWindow window_;
  WidgetResources resources_;
  // Declared last because it is given the three members above: members are built in this order and
  // destroyed in reverse, so the scope starts after them and ends before them.
  WidgetScope scope_{resources_, textures_, window_};
};

TEST_F(SharedWidgets, AnIconButtonShowsItsFillOnlyWhileHovered) {
  Response response;
  const auto draw = [&] {
    ImGui::SetCursorScreenPos({100, 100});
    response = icon_button("x", "Close", kDarkPalette);
  };
  const ImU32 hovered_fill = ImGui::GetColorU32(ImGuiCol_ButtonHovered);
  // Far from the button at 100, 100, so the first frame shows it at rest.
  frames_.move_to({5, 5});
  frames_.frame(draw);
  const ImDrawList* list = ImGuiFrames::host_draw_list();
  EXPECT_FALSE(ImGuiFrames::draws_in(list, hovered_fill, response.rect));
  EXPECT_FALSE(ImGuiFrames::draws_in(list, ImGui::GetColorU32(ImGuiCol_Border), response.rect));
  // The icon is the only texture besides the font's.
  ASSERT_EQ(textures_.created.size(), 1u);
  EXPECT_EQ(textures_.created[0], "icon:x");
  const auto drawn = ImGuiFrames::textures_of(list);
  EXPECT_NE(std::find(drawn.begin(), drawn.end(), reinterpret_cast<ImTextureID>(1)), drawn.end());

  frames_.move_to(response.rect.GetCenter());
  frames_.frame(draw);
  EXPECT_TRUE(response.hovered);
  EXPECT_TRUE(ImGuiFrames::draws_in(ImGuiFrames::host_draw_list(), hovered_fill, response.rect));
  // Press and release fall in separate frames, because the click is reported on release. The
  // response is overwritten by each draw, so the check sees the release frame's answer.
  frames_.press();
  frames_.frame(draw);
  frames_.release();
  frames_.frame(draw);
  EXPECT_TRUE(response.clicked);
}

TEST_F(SharedWidgets, AnIconButtonIsNeverSmallerThan28Square) {
  struct Case {
    ImVec2 padding;
    // The sizes fit a 16-point icon with the padding on both sides. A padding of 12 × 6 gives 40
    // by 28, and the height is raised to 32; no padding gives 16 by 16, raised to 28 by 32; 20 ×
    // 10 gives 56 by 36, above both minimums.
    ImVec2 expected;
  };
  // The theme's padding of 12 × 6; none; a large one. The height is at least the theme's
  // interactive height of 32.
  for (const Case& c : {Case{{12, 6}, {40, 32}}, Case{{0, 0}, {28, 32}}, Case{{20, 10}, {56, 36}}}) {
    SCOPED_TRACE(c.padding.x);
    Response response;
    frames_.frame([&] {
      ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, c.padding);
      response = icon_button("x", "Close", kDarkPalette);
      ImGui::PopStyleVar();
    });
    EXPECT_EQ(response.rect.GetWidth(), c.expected.x);
    EXPECT_EQ(response.rect.GetHeight(), c.expected.y);
  }
}

// A label's memo gives what fitting afresh would after each change of text, size or width.
TEST_F(SharedWidgets, AFittedLineMemoFollowsItsTextSizeAndWidth) {
  struct Step {
    const char* text;
    float size;
    float width;
  };
  // Each step differs from the one before in a chosen way: nothing, the width alone, size and
  // width together, then the text alone, twice. A memo that overlooked one of its inputs would
  // hand back the line of an earlier step.
  const Step steps[] = {
      {"A title far too long for its little room", 16, 120},
      {"A title far too long for its little room", 16, 120},
      {"A title far too long for its little room", 16, 2000},
      {"A title far too long for its little room", 14, 60},
      {"Another title, just as long as the first", 14, 60},
      {"Short", 14, 60},
  };
  FittedLineMemo memo;
  frames_.frame([&] {
    for (const Step& step : steps) {
      SCOPED_TRACE(step.text);
      // Held by reference, so it is compared before the next call to fit, which may replace what
      // it refers to.
      const FittedLine& kept = memo.fit(step.text, step.size, step.width);
      const FittedLine fresh = fit_line(step.text, step.size, step.width);
      EXPECT_EQ(kept.text, fresh.text);
      EXPECT_EQ(kept.cut, fresh.cut);
      EXPECT_EQ(kept.width, fresh.width);
      EXPECT_EQ(memo.label_size().x, internal::text_size(fresh.text, step.size).x);
    }
  });
}

TEST_F(SharedWidgets, AnActionButtonIsItsLabelPlusPaddingAndAtLeast34High) {
  ImVec2 empty;
  ImVec2 labelled;
  ImVec2 wide;
  float label_width = 0;
  frames_.frame([&] {
    // With no label only the padding is left, 36 points in width, and the minimum height of 34.
    empty = action_button("", ButtonVariant::kPrimary, kDarkPalette).rect.GetSize();
    labelled = action_button("Unlock", ButtonVariant::kPrimary, kDarkPalette).rect.GetSize();
    // The last argument sets a width larger than the label and its padding need.
    wide = action_button("OK", ButtonVariant::kGhost, kDarkPalette, 120).rect.GetSize();
    // Rounds the text width up to a whole point, as ImGui does for its own text sizes: 40.2
    // becomes 41, while 40 stays 40. It is measured inside the frame, where the current font is
    // set.
    label_width = IM_FLOOR(ImGui::GetFont()->CalcTextSizeA(13, FLT_MAX, 0, "Unlock").x + 0.99999F);
  });
  EXPECT_EQ(empty.x, 36);
  EXPECT_EQ(empty.y, 34);
  EXPECT_EQ(labelled.x, label_width + 36);
  EXPECT_EQ(labelled.y, 34);
  EXPECT_EQ(wide.x, 120);
}

TEST_F(SharedWidgets, ADisabledActionButtonNeitherClicksNorShowsHoverOrTheHand) {
  const VariantColours colours = variant_colours(ButtonVariant::kPrimary, kDarkPalette);
  // The enabled round shows that each check can find what it looks for; without it, a missing
  // hover fill or click in the disabled round would prove little.
  for (const bool disabled : {false, true}) {
    SCOPED_TRACE(disabled);
    Response response;
    bool clicked = false;
    const auto draw = [&] {
      ImGui::SetCursorScreenPos({50, 50});
      // Called in both rounds so that it pairs with EndDisabled; with false it changes nothing.
      ImGui::BeginDisabled(disabled);
      response = action_button("Delete", ButtonVariant::kPrimary, kDarkPalette);
      ImGui::EndDisabled();
      // Gathers a click from whichever frame reports it, as the response is replaced on each draw.
      clicked = clicked || response.clicked;
    };
    frames_.frame(draw);
    frames_.move_to(response.rect.GetCenter());
    frames_.frame(draw);
    const ImDrawList* list = ImGuiFrames::host_draw_list();
    EXPECT_EQ(ImGuiFrames::draws_in(list, packed(colours.hover_fill), response.rect), !disabled);
    EXPECT_EQ(frames_.cursor() == ImGuiMouseCursor_Hand, !disabled);
    // A disabled button keeps its normal fill at half opacity instead of taking the hover fill.
    EXPECT_EQ(ImGuiFrames::draws_in(list, packed(with_opacity(colours.fill, 0.5F)), response.rect),
              disabled);
    // The label's colour: the variant's, or muted.
    EXPECT_EQ(ImGuiFrames::draws_in(list, packed(colours.label), response.rect), !disabled);
    EXPECT_EQ(ImGuiFrames::draws_in(list, packed(kDarkPalette.text_muted), response.rect), disabled);
    frames_.press();
    frames_.frame(draw);
    frames_.release();
    frames_.frame(draw);
    EXPECT_EQ(clicked, !disabled);
  }
}

TEST_F(SharedWidgets, OutsideTextDrawsAsTheCharactersItHolds) {
  // A comic name that a format string would read as three conversions.
  const std::string name = "%s%n%%";
  frames_.frame([&] { muted_label(name, kDarkPalette); });
  const auto glyphs = ImGuiFrames::vertices_in(ImGuiFrames::host_draw_list(),
                                               packed(kDarkPalette.text_muted));
  // ImGui draws each visible glyph as a quad of four vertices, so the six characters give 24. Text
  // read as a format would lose characters, as %% would come out as a single one.
  ASSERT_EQ(glyphs.size(), name.size() * 4);
  const ImFont* font = ImGui::GetFont();
  for (std::size_t i = 0; i < name.size(); ++i) {
    SCOPED_TRACE(i);
    const ImFontGlyph* glyph = font->FindGlyph(static_cast<ImWchar>(name[i]));
    // A quad's first vertex is its top left corner, which carries the glyph's U0 and V0. Comparing
    // these tells which character was drawn, not just how many.
    EXPECT_EQ(glyphs[i * 4].uv.x, glyph->U0);
    EXPECT_EQ(glyphs[i * 4].uv.y, glyph->V0);
  }
}

}  // namespace
}  // namespace tolvane::ui::widgets
