/*
 * Checks how the theme setting and the system theme pick a palette, how colour text is parsed, and
 * when a palette has to be applied again. The first two are tables of inputs and expected results.
 * The last plays frames against a PaletteApplication, which compares each frame's palette and
 * active theme with those last recorded.
 */
#include "ui/theme/theme_palette.hpp"

#include <gtest/gtest.h>

namespace tolvane::ui::theme {
namespace {

TEST(ThemePalette, TheSettingChoosesElseTheSystem) {
  struct Case {
    const char* theme;
    std::optional<SystemTheme> system;
    const ThemePalette* palette;
  };
  // Just the exact words "dark" and "light" overrule the system. Other text, such as "Dark" or "
  // light" with its space, follows the system like "system" does, and an unknown system theme
  // gives the light palette.
  const Case cases[] = {
      {"dark", SystemTheme::kLight, &kDarkPalette},   {"dark", std::nullopt, &kDarkPalette},
      {"light", SystemTheme::kDark, &kLightPalette},  {"system", SystemTheme::kDark, &kDarkPalette},
      {"system", SystemTheme::kLight, &kLightPalette}, {"system", std::nullopt, &kLightPalette},
      {"Dark", SystemTheme::kLight, &kLightPalette},  {"Dark", SystemTheme::kDark, &kDarkPalette},
      {"", std::nullopt, &kLightPalette},             {" light", SystemTheme::kDark, &kDarkPalette},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.theme);
    // Compares addresses: the function must return a reference to one of the two constants, not a
    // copy.
    EXPECT_EQ(&select_theme_palette(c.theme, c.system), c.palette);
  }
  // The first colours are the window's clear colours.
  EXPECT_EQ(kDarkPalette.background, rgb(0x1E1B13));
  EXPECT_EQ(kLightPalette.background, rgb(0xF5F4ED));
  EXPECT_EQ(kDarkPalette.danger_soft, rgb(0x352020));
  EXPECT_EQ(kLightPalette.danger_soft, rgb(0xF6E8E8));
}

TEST(ThemePalette, ParseHexColor) {
  // Unusable text gives this colour, which has the same channels as the light background 0xF5F4ED.
  const Color32 fallback{245, 244, 237, 255};
  struct Case {
    const char* text;
    Color32 colour;
  };
  const Case cases[] = {
      {"  #1B365D\t", {27, 54, 93, 255}},
      {"abc", {170, 187, 204, 255}},
      {"#ABC", {170, 187, 204, 255}},
      {"#aabbcc", {170, 187, 204, 255}},
      {"###F8f8F8", {248, 248, 248, 255}},
      {"\u3000#000000\u00A0", {0, 0, 0, 255}},
      {"", fallback},
      {"#", fallback},
      {"#12345", fallback},
      {"#1234567", fallback},
      {"#12345g", fallback},
      {"ab\u00e9cd", fallback},
      {"# 123456", fallback},
      {"0x1234", fallback},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_hex_color(c.text), c.colour);
  }
}

TEST(ThemePalette, AppliedOnTheFirstFrameAfterAChangeAndAfterAThemeFlip) {
  PaletteApplication application;
  int applications = 0;
  // One frame's work: ask first, and record just when something is applied, so that the next equal
  // frame is skipped.
  const auto frame = [&](const ThemePalette& palette, SystemTheme active) {
    if (!application.needs_apply(palette, active)) return;
    application.record(palette, active);
    ++applications;
  };
  frame(kDarkPalette, SystemTheme::kLight);
  frame(kDarkPalette, SystemTheme::kLight);
  frame(kDarkPalette, SystemTheme::kLight);
  EXPECT_EQ(applications, 1);
  // The system flipped while the setting holds "dark": the same palette again.
  frame(kDarkPalette, SystemTheme::kDark);
  EXPECT_EQ(applications, 2);
  frame(kLightPalette, SystemTheme::kDark);
  frame(kLightPalette, SystemTheme::kDark);
  EXPECT_EQ(applications, 3);
  // Differs from the palette last recorded in a single colour, which is enough for a new
  // application.
  ThemePalette one_colour_changed = kLightPalette;
  one_colour_changed.accent_mid = rgb(0x2E5A89);
  frame(one_colour_changed, SystemTheme::kDark);
  EXPECT_EQ(applications, 4);
}

}  // namespace
}  // namespace tolvane::ui::theme
