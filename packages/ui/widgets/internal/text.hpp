#pragma once

// Text at any size in points: the baked font nearest above the size, scaled, drawn straight into
// the draw list from the text's bytes. Never a format string: outside text (names, paths, error
// texts) is drawn as the characters it holds.
//
// UI thread, inside a frame.

#include <imgui.h>
#include <imgui_internal.h>

#include <string_view>

#include "ui/theme/theme_palette.hpp"

namespace tolvane::ui::widgets::internal {

[[nodiscard]] inline ImU32 to_u32(theme::Color32 colour) {
  return IM_COL32(colour.r, colour.g, colour.b, colour.a);
}

// The font that draws `size` points best: the smallest baked text size at or above it.
[[nodiscard]] ImFont* font_for(float size);

// The size of `text` on one line, or wrapped at `wrap_width` when it is above 0.
[[nodiscard]] ImVec2 text_size(std::string_view text, float size, float wrap_width = 0);

// Draws `text` with its top-left at `at`.
void paint_text(ImDrawList* draw_list, ImVec2 at, std::string_view text, float size,
                theme::Color32 colour);

// Strong text: the atlas bakes one face, so strong text is the text drawn again one pixel to the
// right. Every strong label goes through these two.
[[nodiscard]] ImVec2 strong_text_size(std::string_view text, float size);
void paint_strong_text(ImDrawList* draw_list, ImVec2 at, std::string_view text, float size,
                       theme::Color32 colour);

// Draws `text` wrapped at `width` from `top`, each line centred on `centre_x`; the height taken.
float paint_centred_lines(ImDrawList* draw_list, float centre_x, float top, float width,
                          std::string_view text, float size, theme::Color32 colour);
// Draws `text` wrapped at `width` from `at`, each line from its left; the height taken.
float paint_wrapped_lines(ImDrawList* draw_list, ImVec2 at, float width, std::string_view text,
                          float size, theme::Color32 colour);

// A plain, non-clickable label on one line, placed by the layout; its rectangle.
ImRect label(std::string_view text, float size, theme::Color32 colour);
// The same wrapped at the available width, each line from the left; as wide as that width.
ImRect wrapped_label(std::string_view text, float size, theme::Color32 colour);
// A plain label on one line, strong.
ImRect strong_label(std::string_view text, float size, theme::Color32 colour);

}  // namespace tolvane::ui::widgets::internal
