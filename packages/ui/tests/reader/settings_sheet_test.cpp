// The settings sheet's parts in frames without a window: the preset tables in both languages,
// the segmented choice's selection, fills and clicks, the colour swatches' outlines, clicks and
// wrapping, and the rules the sheet holds the settings to.

#include "ui/reader/settings_sheet.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ui/reader/backgrounds.hpp"
#include "ui/testing/widget_frames.hpp"
#include "ui/texts/ui_locale.hpp"

namespace tolvane::ui::reader {
namespace {

using persistence::settings::PageAnimation;
using persistence::settings::ReaderSettings;
using persistence::settings::ScrollAxis;
using testing::ImGuiFrames;
using testing::packed;
using testing::WidgetFrames;
using theme::kDarkPalette;
using widgets::ItemKind;

// Draws single parts of the sheet through `frames_`, without a reader or a settings file. Each
// test keeps the edited value in a local that its draw callback captures by reference: a click
// writes to that local and the next frame shows it. The checks read the item and text log, or the
// vertices ImGui left in the host window's draw list, so they have to come after the frame they
// are about and before the next one.
class ReaderSettingsSheet : public ::testing::Test {
 protected:
  // The locale is set through a free function and is not part of the fixture, so it would outlast
  // the test. The preset table test ends on "xx-test"; without this reset a later test in the same
  // process would find keys where it expects labels such as "Midnight".
  void TearDown() override { texts::set_current_locale("en"); }

  // The items of `kind` the last frame logged.
  [[nodiscard]] std::vector<widgets::LoggedItem> items(ItemKind kind) const {
    // Copies, in the order of the log: the rectangles stay usable after the next `frame` or
    // `click` clears the log, and tests can take an index as a position in the row.
    std::vector<widgets::LoggedItem> found;
    for (const widgets::LoggedItem& item : frames_.log.items) {
      if (item.kind == kind) found.push_back(item);
    }
    return found;
  }
  // One frame of `draw` with a fresh log.
  void frame(const std::function<void()>& draw, ImVec2 size = {0, 0}) {
    frames_.log.clear();
    frames_.frames.frame(draw, size);
  }
  void click(ImVec2 at, const std::function<void()>& draw, ImVec2 size = {0, 0}) {
    // Cleared once, before the click is played. `at` normally comes from an earlier frame, so
    // `draw` and `size` must be those of that frame or the point may miss its widget.
    frames_.log.clear();
    frames_.frames.click(at, draw, size);
  }

  WidgetFrames frames_;
};

// The labels follow the locale while the stored hexes and texture values do not: the two lists of
// stored values are the same literals in all three passes.
TEST_F(ReaderSettingsSheet, PresetTablesInBothLanguagesShowAMissingKeyAsTheKey) {
  struct Case {
    const char* locale;
    std::vector<std::string> colours;
    std::vector<std::string> textures;
  };
  for (const Case& c : {
           Case{"en",
                {"Soft White", "Comfort Yellow", "Neutral Gray", "Vintage Paper", "Mint Light",
                 "Midnight"},
                {"None", "Diagonal Fabric", "Natural Paper", "Clean Gray Paper", "Textured Paper"}},
           Case{"zh-CN",
                {"柔和白", "舒适黄", "中性灰", "复古纸", "薄荷淡", "午夜"},
                {"无", "斜纹布", "素雅纸", "纯净灰纸", "纹理纸"}},
           Case{"xx-test",
                {"reader.settings.bg_soft_white", "reader.settings.bg_comfort_yellow",
                 "reader.settings.bg_neutral_gray", "reader.settings.bg_vintage_paper",
                 "reader.settings.bg_mint_light", "reader.settings.bg_midnight"},
                {"reader.settings.texture_none", "reader.settings.texture_diagonal_fabric",
                 "reader.settings.texture_natural_paper",
                 "reader.settings.texture_clean_gray_paper",
                 "reader.settings.texture_textured_paper"}},
       }) {
    SCOPED_TRACE(c.locale);
    // Set before the tables are asked for, since their labels are expected in the locale current
    // at that moment.
    texts::set_current_locale(c.locale);
    std::vector<std::string> colour_labels;
    std::vector<std::string> hexes;
    for (const ColorPreset& preset : background_color_presets()) {
      colour_labels.push_back(preset.label);
      hexes.push_back(preset.hex);
    }
    std::vector<std::string> texture_labels;
    std::vector<std::string> values;
    for (const TexturePreset& preset : background_texture_presets()) {
      texture_labels.push_back(preset.label);
      values.push_back(preset.value);
    }
    EXPECT_EQ(colour_labels, c.colours);
    EXPECT_EQ(texture_labels, c.textures);
    // These strings are what a click stores, so a change here would stop settings saved earlier
    // from matching their preset.
    EXPECT_EQ(hexes, (std::vector<std::string>{"#F8F8F8", "#F2EADA", "#DCDCDC", "#F8F1E5",
                                                "#F0F9F0", "#2D2D2D"}));
    EXPECT_EQ(values, (std::vector<std::string>{"", "diagonal_fabric", "natural_paper",
                                                 "clean_gray_paper", "textured_paper"}));
  }
}

// The values equal the positions, so a selected value doubles as a segment index in the tests
// below.
const std::vector<SegmentOption> kThree{{0, "None"}, {1, "Slide"}, {2, "Page Turn"}};

TEST_F(ReaderSettingsSheet, ASegmentedChoiceSplitsItsWidthAndStoresTheClickedValue) {
  std::uint8_t value = 1;
  // `value` is captured by reference, so each click below starts from what the previous one
  // stored.
  const auto draw = [&] { segmented_choice("animation", value, kThree, kDarkPalette); };
  frame(draw, {300, 100});
  const auto segments = items(ItemKind::kSegment);
  ASSERT_EQ(segments.size(), 3u);
  // 300 points over three options give 100 each, so the segments start at x 0, 100 and 200 with no
  // gap between them.
  for (std::size_t j = 0; j < 3; ++j) {
    EXPECT_EQ(segments[j].text, kThree[j].label);
    EXPECT_FLOAT_EQ(segments[j].rect.Min.x, 100.0F * static_cast<float>(j));
    EXPECT_FLOAT_EQ(segments[j].rect.GetWidth(), 100);
    EXPECT_FLOAT_EQ(segments[j].rect.GetHeight(), kSegmentHeight);
  }
  // The selected label is in the text on accent, the others in the secondary text.
  EXPECT_EQ(frames_.log.find_text("Slide")->colour, kDarkPalette.panel);
  EXPECT_EQ(frames_.log.find_text("None")->colour, kDarkPalette.text_secondary);

  // x 250 lies in the third segment (200 to 300), which stores 2. The same click again shows that
  // choosing the selected segment does not toggle it off, and x 10 then goes back to the first
  // option's 0.
  click({250, 15}, draw, {300, 100});
  EXPECT_EQ(value, 2);
  EXPECT_EQ(frames_.frames.cursor(), ImGuiMouseCursor_Hand);
  click({250, 15}, draw, {300, 100});
  EXPECT_EQ(value, 2);
  click({10, 15}, draw, {300, 100});
  EXPECT_EQ(value, 0);
}

// Whether the fill in `colour` reaches the corner `at`: a square corner has a vertex within a
// point of it (inside the anti-aliased fringe), a corner of radius 8 none closer than 3.
bool square_corner(const ImDrawList* list, theme::Color32 colour, ImVec2 at) {
  // Both axes must be within a point. On an arc of radius 8 the point nearest the corner is 8 - 8
  // × 0.707, about 2.3 points, away on each axis, and where the arc meets a straight edge it is 8
  // away on one of them, so a rounded corner does not match.
  return std::ranges::any_of(ImGuiFrames::vertices_in(list, packed(colour)), [&](const auto& v) {
    return std::abs(v.pos.x - at.x) <= 1 && std::abs(v.pos.y - at.y) <= 1;
  });
}

TEST_F(ReaderSettingsSheet, ASegmentsFillRoundsOnlyTheRowsOuterCorners) {
  struct Case {
    std::uint8_t selected;
    float left;
    float right;
    bool left_square;
    bool right_square;
  };
  // Only a side that meets another segment is square: the first segment is square on its right,
  // the middle one on both sides and the last one on its left.
  for (const Case& c : {Case{0, 0, 100, false, true}, Case{1, 100, 200, true, true},
                        Case{2, 200, 300, true, false}}) {
    SCOPED_TRACE(c.selected);
    std::uint8_t value = c.selected;
    frame([&] { segmented_choice("animation", value, kThree, kDarkPalette); }, {300, 100});
    const ImDrawList* list = ImGuiFrames::host_draw_list();
    // An assertion, because `square_corner` is also false when nothing is drawn in the accent: a
    // missing fill would otherwise pass for a rounded one.
    ASSERT_TRUE(ImGuiFrames::draws_in(list, packed(kDarkPalette.accent),
                                      ImRect({c.left, 0}, {c.right, kSegmentHeight})));
    // The area ends half a point before the selected segment, at x 99.5 for the middle one, so
    // vertices on the fill's own left edge do not count.
    EXPECT_FALSE(ImGuiFrames::draws_in(list, packed(kDarkPalette.accent),
                                       ImRect({0, 0}, {c.left - 0.5F, kSegmentHeight})));
    EXPECT_EQ(square_corner(list, kDarkPalette.accent, {c.left, 0}), c.left_square);
    EXPECT_EQ(square_corner(list, kDarkPalette.accent, {c.left, kSegmentHeight}), c.left_square);
    EXPECT_EQ(square_corner(list, kDarkPalette.accent, {c.right, 0}), c.right_square);
    EXPECT_EQ(square_corner(list, kDarkPalette.accent, {c.right, kSegmentHeight}), c.right_square);
  }
}

// 7 is none of the options' values 0 to 2. Drawing and hovering must leave it as it is; only a
// click may replace it.
TEST_F(ReaderSettingsSheet, AValueMatchingNoOptionHighlightsNothingUntilOneIsClicked) {
  std::uint8_t value = 7;
  const auto draw = [&] { segmented_choice("animation", value, kThree, kDarkPalette); };
  frame(draw, {300, 100});
  EXPECT_TRUE(ImGuiFrames::vertices_in(ImGuiFrames::host_draw_list(), packed(kDarkPalette.accent))
                  .empty());
  EXPECT_EQ(frames_.log.find_text("Slide")->colour, kDarkPalette.text_secondary);
  // The pointer over a segment fills it with the hover colour.
  frames_.frames.move_to({150, 15});
  // The first frame takes in the pointer's new position; the checks read the draw list of the
  // second.
  frame(draw, {300, 100});
  frame(draw, {300, 100});
  EXPECT_TRUE(ImGuiFrames::draws_in(ImGuiFrames::host_draw_list(), packed(kDarkPalette.faint),
                                    ImRect({100, 0}, {200, kSegmentHeight})));
  EXPECT_EQ(value, 7);
  click({150, 15}, draw, {300, 100});
  EXPECT_EQ(value, 1);
}

// How far into `rect` the outline in `colour` reaches on its left side: the innermost vertex of
// the straight part of its left edge.
float inner_left_edge(const ImDrawList* list, theme::Color32 colour, const ImRect& rect) {
  // Starting at the rectangle's own edge makes the result 0 when no vertex matches.
  float inner = rect.Min.x;
  for (const ImDrawVert& v : ImGuiFrames::vertices_in(list, packed(colour))) {
    // Keeps to the left half and to the heights between the rounded corners, whose arcs bend
    // inwards and would make the outline look thicker than it is.
    if (v.pos.x < rect.GetCenter().x && v.pos.y > rect.Min.y + kSwatchRounding &&
        v.pos.y < rect.Max.y - kSwatchRounding) {
      inner = std::max(inner, v.pos.x);
    }
  }
  // Relative to the swatch's own left edge, so swatches at different x can be compared.
  return inner - rect.Min.x;
}

TEST_F(ReaderSettingsSheet, OnlyTheSwatchOfTheExactHexIsOutlinedInTheAccent) {
  struct Case {
    const char* stored;
    int selected;
  };
  // -1 stands for no selection. "#f2eada" is the second preset in lower case and still selects
  // nothing, so the match is case-sensitive.
  for (const Case& c : {Case{"#2D2D2D", 5}, Case{"#F8F8F8", 0}, Case{"#f2eada", -1},
                        Case{"not a colour", -1}}) {
    SCOPED_TRACE(c.stored);
    std::string colour = c.stored;
    // Away from the host window's corner, whose outline is in the border colour too.
    frame([&] {
      ImGui::SetCursorPos({40, 40});
      background_color_swatches(colour, kDarkPalette);
    });
    const auto swatches = items(ItemKind::kSwatch);
    ASSERT_EQ(swatches.size(), 6u);
    const ImDrawList* list = ImGuiFrames::host_draw_list();
    std::vector<float> insides;
    for (int i = 0; i < 6; ++i) {
      SCOPED_TRACE(i);
      const ImRect& rect = swatches[static_cast<std::size_t>(i)].rect;
      EXPECT_FLOAT_EQ(rect.GetWidth(), kSwatchSide);
      EXPECT_FLOAT_EQ(rect.GetHeight(), kSwatchSide);
      const bool selected = i == c.selected;
      // Each swatch has one outline colour or the other, never both: the accent replaces the
      // border and is not drawn over it.
      EXPECT_EQ(ImGuiFrames::draws_in(list, packed(kDarkPalette.accent), rect), selected);
      EXPECT_EQ(ImGuiFrames::draws_in(list, packed(kDarkPalette.border), rect), !selected);
      const theme::Color32 outline = selected ? kDarkPalette.accent : kDarkPalette.border;
      insides.push_back(inner_left_edge(list, outline, rect));
    }
    // The selected outline reaches a point further in than the others.
    for (int i = 0; i < 6; ++i) {
      // The reference is an unselected swatch: the first, or the second when the first is
      // selected. For "#2D2D2D" swatch 5 is compared with swatch 0 and must differ by
      // `kSwatchSelectedOutline - kSwatchOutline`; the other differences must be 0.
      const float wider = i == c.selected ? kSwatchSelectedOutline - kSwatchOutline : 0;
      EXPECT_NEAR(insides[static_cast<std::size_t>(i)] - insides[c.selected == 0 ? 1 : 0], wider,
                  0.01F)
          << i;
    }
    // Drawing does not normalise or replace the stored text, even when it is no colour at all.
    EXPECT_EQ(colour, c.stored);
  }
}

TEST_F(ReaderSettingsSheet, ASwatchClickStoresItsHexAndItsHoverTextIsItsLabel) {
  std::string colour = "#F8F8F8";
  const auto draw = [&] { background_color_swatches(colour, kDarkPalette); };
  // A first frame only to learn where the swatches lie.
  frame(draw);
  const auto swatches = items(ItemKind::kSwatch);
  ASSERT_EQ(swatches.size(), 6u);
  EXPECT_EQ(swatches[5].text, "Midnight");
  click(swatches[5].rect.GetCenter(), draw);
  EXPECT_EQ(colour, "#2D2D2D");
  // The pointer still rests on the swatch after the click. ImGui copies a window's `Active` into
  // `WasActive` when a frame begins, so the tooltip counts below only once a further frame has
  // started.
  frame(draw);
  // ImGui's own name for its first tooltip window. This shows that a tooltip is up; its wording is
  // checked only through the swatch's logged label above.
  EXPECT_NE(ImGui::FindWindowByName("##Tooltip_00"), nullptr);
  EXPECT_TRUE(ImGui::FindWindowByName("##Tooltip_00")->WasActive);
}

TEST_F(ReaderSettingsSheet, SwatchesWrapOntoMoreLinesWhenTheRegionIsNarrow) {
  struct Case {
    float width;
    std::size_t on_first_line;
  };
  // Three swatches and the two gaps between them.
  const float three = 3 * kSwatchSide + 2 * ImGui::GetStyle().ItemSpacing.x;
  // The limit is exact: three swatches and two gaps fit in a width of `three`, and one point less
  // leaves two. At 20 points a line still takes one swatch, so wrapping cannot stall.
  for (const Case& c : {Case{400, 6}, Case{three, 3}, Case{three - 1, 2}, Case{20, 1}}) {
    SCOPED_TRACE(c.width);
    std::string colour = "#F8F8F8";
    frame([&] { background_color_swatches(colour, kDarkPalette); }, {c.width, 400});
    const auto swatches = items(ItemKind::kSwatch);
    ASSERT_EQ(swatches.size(), 6u);
    // Swatches on one line share their top, so those level with the first make up the first line.
    const std::size_t first_line = static_cast<std::size_t>(std::ranges::count_if(
        swatches, [&](const auto& s) { return s.rect.Min.y == swatches[0].rect.Min.y; }));
    EXPECT_EQ(first_line, c.on_first_line);
    // Each further line starts again at the region's left edge.
    if (c.on_first_line < swatches.size()) {
      // The first swatch of the second line, index 3 for a width of `three`. At 400 points all six
      // fit, there is no second line and index 6 would be past the end, hence the condition.
      const auto& next = swatches[c.on_first_line];
      EXPECT_EQ(next.rect.Min.x, 0);
      EXPECT_GE(next.rect.Min.y, swatches[0].rect.Max.y);
    }
  }
}

TEST_F(ReaderSettingsSheet, TheSheetRulesDropThePageTurnOnAVerticalAxisAndUpscalingWithoutAnEngine) {
  struct Case {
    ScrollAxis axis;
    PageAnimation animation;
    bool upscale;
    bool available;
    PageAnimation held_animation;
    bool held_upscale;
  };
  // The two rules are independent. On a vertical axis `Curl` becomes `Slide` while upscaling stays
  // on if an engine is available; on a horizontal axis `Curl` stays while upscaling goes off
  // without one. The second and fourth cases already obey both rules and must come out unchanged.
  for (const Case& c : {
           Case{ScrollAxis::Vertical, PageAnimation::Curl, true, true, PageAnimation::Slide, true},
           Case{ScrollAxis::Vertical, PageAnimation::Off, false, true, PageAnimation::Off, false},
           Case{ScrollAxis::Horizontal, PageAnimation::Curl, true, false, PageAnimation::Curl,
                false},
           Case{ScrollAxis::Horizontal, PageAnimation::Slide, false, false, PageAnimation::Slide,
                false},
       }) {
    ReaderSettings settings;
    settings.scroll_axis = c.axis;
    settings.page_animation = c.animation;
    settings.upscale_enabled = c.upscale;
    // Edits `settings` in place; the engine's availability is passed in, so no upscale service is
    // needed here.
    hold_sheet_rules(settings, c.available);
    EXPECT_EQ(settings.page_animation, c.held_animation);
    EXPECT_EQ(settings.upscale_enabled, c.held_upscale);
  }
  // The choices offered have to agree with the rule above: a vertical axis must not list the page
  // turn, or choosing it would be undone at once.
  const auto labels = [](ScrollAxis axis) {
    std::vector<std::string> found;
    for (const SegmentOption& option : animation_options(axis)) found.push_back(option.label);
    return found;
  };
  EXPECT_EQ(labels(ScrollAxis::Horizontal),
            (std::vector<std::string>{"None", "Slide", "Page Turn"}));
  EXPECT_EQ(labels(ScrollAxis::Vertical), (std::vector<std::string>{"None", "Slide"}));
}

}  // namespace
}  // namespace tolvane::ui::reader
