#pragma once

// `ThemePalette`: the 19 colours every view draws with, in a dark and a light set; which set a
// frame uses; and `parse_hex_color` for the colours the program keeps as text. Plain values, no
// GUI toolkit: any thread.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tolvane::ui::theme {

// An 8-bit RGBA colour.
struct Color32 {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  std::uint8_t a = 255;

  friend constexpr bool operator==(const Color32&, const Color32&) = default;
};

// Opaque colour of 0xRRGGBB.
[[nodiscard]] constexpr Color32 rgb(std::uint32_t hex) {
  return {static_cast<std::uint8_t>(hex >> 16), static_cast<std::uint8_t>(hex >> 8),
          static_cast<std::uint8_t>(hex), 255};
}

// The operating system's theme.
enum class SystemTheme : std::uint8_t { kDark, kLight };

// The colours in their fixed order; each field's comment names its role.
struct ThemePalette {
  Color32 background;       // window background and clear colour; inset fields
  Color32 panel;            // panels and input fields; labels on accent buttons
  Color32 background_alt;   // page header bars
  Color32 surface;          // floating windows, menus, tooltips, dialog cards
  Color32 faint;            // alternate rows, placeholder areas
  Color32 border;           // outlines and dividers
  Color32 text;             // text without a colour of its own; idle controls; icon tint
  Color32 text_secondary;   // field labels, dialog body text
  Color32 text_muted;       // muted labels, empty states
  Color32 accent;           // accent buttons, hovered and selected controls, focus
  Color32 accent_soft;      // hovered and pressed fills, selections
  Color32 accent_hover;     // hovered accent buttons
  Color32 accent_mid;       // reading progress bars
  Color32 success;
  Color32 success_soft;
  Color32 warning;
  Color32 warning_soft;
  Color32 danger;           // destructive buttons, failure text
  Color32 danger_soft;

  friend constexpr bool operator==(const ThemePalette&, const ThemePalette&) = default;
};

inline constexpr ThemePalette kDarkPalette{
    rgb(0x1E1B13), rgb(0x1A1812), rgb(0x151309), rgb(0x1E1B13), rgb(0x2A271D),
    rgb(0x3A362B), rgb(0xEAE3D0), rgb(0xE3DCC8), rgb(0xA49B84), rgb(0x9DB9DA),
    rgb(0x1C2531), rgb(0x8FB2D9), rgb(0x4F6F96), rgb(0x86C5A4), rgb(0x1C2B22),
    rgb(0xD9B36C), rgb(0x33291A), rgb(0xC06A6A), rgb(0x352020)};

inline constexpr ThemePalette kLightPalette{
    rgb(0xF5F4ED), rgb(0xF2F0E7), rgb(0xF8F6F0), rgb(0xFCFBF7), rgb(0xF0EEE5),
    rgb(0xDDD8C7), rgb(0x2A2519), rgb(0x3A3527), rgb(0x7D7663), rgb(0x1B365D),
    rgb(0xEDF1F6), rgb(0x24406A), rgb(0x2E5A88), rgb(0x3F7A5E), rgb(0xE8F0EA),
    rgb(0xA87B2A), rgb(0xF7EFD9), rgb(0xB34646), rgb(0xF6E8E8)};

// Whether `palette` is a dark one: the red of its background below 80.
[[nodiscard]] constexpr bool is_dark_palette(const ThemePalette& palette) noexcept {
  return palette.background.r < 80;
}

// "dark" and "light" (byte for byte) choose their set; any other text follows the system: dark
// gives the dark set, light or no report the light set.
[[nodiscard]] const ThemePalette& select_theme_palette(std::string_view theme,
                                                       std::optional<SystemTheme> system);

// "#RRGGBB" or "#RGB" (any number of leading "#", blanks around, hexadecimal digits in either
// case) as an opaque colour; anything else gives kLightPalette.background. Never fails.
[[nodiscard]] Color32 parse_hex_color(std::string_view text);

// When the style must be built again: the first time, after the chosen palette changed, and
// after the toolkit's active theme flipped. UI thread only.
class PaletteApplication {
 public:
  [[nodiscard]] bool needs_apply(const ThemePalette& chosen, SystemTheme active_theme) const {
    return applied_palette_ != chosen || applied_theme_ != active_theme;
  }
  // Records an application of `palette` while `active_theme` was the toolkit's theme.
  void record(const ThemePalette& palette, SystemTheme active_theme) {
    applied_palette_ = palette;
    applied_theme_ = active_theme;
  }

 private:
  std::optional<ThemePalette> applied_palette_;
  std::optional<SystemTheme> applied_theme_;
};

}  // namespace tolvane::ui::theme
