#pragma once

// The ImGui style made from a `ThemePalette`, and the look values ImGui's style cannot hold,
// which the widgets take from here.

#include <imgui.h>

#include "ui/theme/theme_palette.hpp"

namespace tolvane::ui::style {

// Sizes in points.
inline constexpr float kMinControlSize = 32;
inline constexpr float kCornerRadius = 8;
inline constexpr float kScrollBarWidth = 6;

// Text sizes of the five text styles, in points; all in the proportional font.
struct TextSizes {
  static constexpr float kSmall = 12;
  static constexpr float kBody = 14;
  static constexpr float kButton = 14;
  static constexpr float kMonospace = 12;
  static constexpr float kHeading = 20;
};

// The colour of a hovered control's text and icon (ImGui draws text in one colour).
[[nodiscard]] inline ImU32 hover_foreground(const theme::ThemePalette& palette) {
  return IM_COL32(palette.accent.r, palette.accent.g, palette.accent.b, palette.accent.a);
}

[[nodiscard]] inline ImVec4 to_imgui(theme::Color32 colour) {
  return {colour.r / 255.0F, colour.g / 255.0F, colour.b / 255.0F, colour.a / 255.0F};
}

// The style for `palette` on ImGui's light look (background red above 79) or dark look,
// replacing the style of `context`. UI thread, outside a frame of that context.
void apply_theme_palette(ImGuiContext* context, const theme::ThemePalette& palette);

}  // namespace tolvane::ui::style
