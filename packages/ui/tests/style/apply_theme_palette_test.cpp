#include "ui/style/apply_theme_palette.hpp"

#include <gtest/gtest.h>

namespace tolvane::ui::style {
namespace {

using theme::kDarkPalette;
using theme::kLightPalette;
using theme::rgb;
using theme::ThemePalette;

// An ImGui context of the test's own (no window is needed to build a style).
class ApplyThemePalette : public ::testing::Test {
 protected:
  ~ApplyThemePalette() override { ImGui::DestroyContext(context_); }
  ImGuiContext* context_ = ImGui::CreateContext();
};

bool same(const ImVec4& a, const ImVec4& b) {
  return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
}

TEST_F(ApplyThemePalette, BothSetsReadBackFromTheStyle) {
  for (const ThemePalette* palette : {&kDarkPalette, &kLightPalette}) {
    apply_theme_palette(context_, *palette);
    const ImGuiStyle& style = ImGui::GetStyle();
    EXPECT_TRUE(same(style.Colors[ImGuiCol_Text], to_imgui(palette->text)));
    EXPECT_TRUE(same(style.Colors[ImGuiCol_FrameBg], to_imgui(palette->background)));
    EXPECT_TRUE(same(style.Colors[ImGuiCol_TableRowBgAlt], to_imgui(palette->faint)));
    EXPECT_TRUE(same(style.Colors[ImGuiCol_WindowBg], to_imgui(palette->panel)));
    EXPECT_TRUE(same(style.Colors[ImGuiCol_PopupBg], to_imgui(palette->surface)));
    EXPECT_TRUE(same(style.Colors[ImGuiCol_Border], to_imgui(palette->border)));
    EXPECT_TRUE(same(style.Colors[ImGuiCol_TextSelectedBg], to_imgui(palette->accent_soft)));
    EXPECT_TRUE(same(style.Colors[ImGuiCol_FrameBgHovered], to_imgui(palette->accent_soft)));
    EXPECT_TRUE(same(style.Colors[ImGuiCol_FrameBgActive], to_imgui(palette->accent_soft)));
    EXPECT_TRUE(same(style.Colors[ImGuiCol_Button], to_imgui(palette->faint)));
    EXPECT_TRUE(same(style.Colors[ImGuiCol_ButtonHovered], to_imgui(palette->accent_soft)));
    EXPECT_TRUE(same(style.Colors[ImGuiCol_ButtonActive], to_imgui(palette->accent_soft)));
    EXPECT_TRUE(same(style.Colors[ImGuiCol_NavHighlight], to_imgui(palette->accent)));
    EXPECT_EQ(style.WindowBorderSize, 1.0F);
    EXPECT_EQ(style.FrameRounding, 8.0F);
    EXPECT_EQ(style.ItemSpacing.x, 8.0F);
    EXPECT_EQ(style.ItemSpacing.y, 8.0F);
    EXPECT_EQ(style.FramePadding.x, 12.0F);
    EXPECT_EQ(style.FramePadding.y, 6.0F);
    EXPECT_EQ(style.ScrollbarSize, 6.0F);
    EXPECT_EQ(style.GrabMinSize, 12.0F);
  }
}

TEST_F(ApplyThemePalette, TheBackgroundsRedChoosesTheBaseLook) {
  ImGuiStyle light;
  ImGui::StyleColorsLight(&light);
  ImGuiStyle dark;
  ImGui::StyleColorsDark(&dark);
  // A colour the palette leaves to the base look.
  const ImGuiCol untouched = ImGuiCol_TitleBg;
  ASSERT_FALSE(same(light.Colors[untouched], dark.Colors[untouched]));
  struct Case {
    std::uint32_t background;
    const ImGuiStyle* look;
  };
  for (const Case& c : {Case{0x50FFFF, &light}, Case{0x4FFFFF, &dark}, Case{0xF5F4ED, &light},
                        Case{0x1E1B13, &dark}}) {
    SCOPED_TRACE(c.background);
    ThemePalette palette = kDarkPalette;
    palette.background = rgb(c.background);
    apply_theme_palette(context_, palette);
    EXPECT_TRUE(same(ImGui::GetStyle().Colors[untouched], c.look->Colors[untouched]));
  }
}

// No colour of the style is the toolkit's blue or one of its shades: every one comes from the
// palette or is the base look's grey, white or black.
TEST_F(ApplyThemePalette, NoColourOfTheStyleIsTheToolkitsBlue) {
  for (const ThemePalette* palette : {&kDarkPalette, &kLightPalette}) {
    apply_theme_palette(context_, *palette);
    const ImGuiStyle& style = ImGui::GetStyle();
    for (int i = 0; i < ImGuiCol_COUNT; ++i) {
      const ImVec4 colour = style.Colors[i];
      if (i == ImGuiCol_PlotLines || i == ImGuiCol_PlotLinesHovered ||
          i == ImGuiCol_PlotHistogram || i == ImGuiCol_PlotHistogramHovered ||
          i == ImGuiCol_DragDropTarget || i == ImGuiCol_ModalWindowDimBg ||
          i == ImGuiCol_NavWindowingDimBg) {
        continue;  // drawn by no widget of the program
      }
      // The toolkit's blues have far more blue than red: #4296FA and its darker shades.
      const bool toolkit_blue = colour.z > 0.45F && colour.z - colour.x > 0.45F;
      EXPECT_FALSE(toolkit_blue) << ImGui::GetStyleColorName(i) << " in palette "
                                 << (palette == &kDarkPalette ? "dark" : "light");
    }
  }
}

}  // namespace
}  // namespace tolvane::ui::style
