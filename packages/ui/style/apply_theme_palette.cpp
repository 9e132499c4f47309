/*
 * Builds a complete style in a local variable, then copies it over the one held by the target
 * context. The red channel of the palette's background picks ImGui's light or dark base colours,
 * palette colours then overwrite a chosen set of entries, and borders, rounding and spacing
 * follow. Colour entries not assigned here keep the base look. The given context is touched only
 * at the end, when it is made current for the copy.
 */
#include "ui/style/apply_theme_palette.hpp"

namespace tolvane::ui::style {
namespace {

// Backgrounds with more red than this get the light base look.
constexpr int kDarkLookMaxRed = 79;

}  // namespace

void apply_theme_palette(ImGuiContext* context, const theme::ThemePalette& palette) {
  // Starts from ImGui's default style, not the context's present one, so a second call with
  // another palette carries nothing over from the first.
  ImGuiStyle style;
  // The comparison is strict: red 79 still takes the dark look and red 80 the light one. Green and
  // blue play no part.
  if (palette.background.r > kDarkLookMaxRed) {
    ImGui::StyleColorsLight(&style);
  } else {
    ImGui::StyleColorsDark(&style);
  }
  // Palette colours must follow the base look, since StyleColorsLight and StyleColorsDark fill
  // this same array and would overwrite them.
  ImVec4* colours = style.Colors;
  colours[ImGuiCol_Text] = to_imgui(palette.text);
  colours[ImGuiCol_FrameBg] = to_imgui(palette.background);
  colours[ImGuiCol_TableRowBgAlt] = to_imgui(palette.faint);
  colours[ImGuiCol_WindowBg] = to_imgui(palette.panel);
  colours[ImGuiCol_PopupBg] = to_imgui(palette.surface);
  colours[ImGuiCol_Border] = to_imgui(palette.border);
  colours[ImGuiCol_TextSelectedBg] = to_imgui(palette.accent_soft);
  colours[ImGuiCol_Header] = to_imgui(palette.accent_soft);
  colours[ImGuiCol_NavHighlight] = to_imgui(palette.accent);
  colours[ImGuiCol_FrameBgHovered] = to_imgui(palette.accent_soft);
  colours[ImGuiCol_FrameBgActive] = to_imgui(palette.accent_soft);
  colours[ImGuiCol_HeaderHovered] = to_imgui(palette.accent_soft);
  colours[ImGuiCol_HeaderActive] = to_imgui(palette.accent_soft);
  // The base looks fill buttons, marks, grips, separators and tabs with the toolkit's own blue,
  // a colour of neither palette: the idle faces take `faint`, every hovered, pressed or selected
  // fill `accent_soft` and every mark `accent`.
  colours[ImGuiCol_Button] = to_imgui(palette.faint);
  colours[ImGuiCol_ButtonHovered] = to_imgui(palette.accent_soft);
  colours[ImGuiCol_ButtonActive] = to_imgui(palette.accent_soft);
  colours[ImGuiCol_CheckMark] = to_imgui(palette.accent);
  colours[ImGuiCol_SliderGrab] = to_imgui(palette.accent);
  colours[ImGuiCol_SliderGrabActive] = to_imgui(palette.accent_hover);
  colours[ImGuiCol_SeparatorHovered] = to_imgui(palette.accent);
  colours[ImGuiCol_SeparatorActive] = to_imgui(palette.accent);
  colours[ImGuiCol_ResizeGrip] = to_imgui(palette.faint);
  colours[ImGuiCol_ResizeGripHovered] = to_imgui(palette.accent_soft);
  colours[ImGuiCol_ResizeGripActive] = to_imgui(palette.accent);
  colours[ImGuiCol_Tab] = to_imgui(palette.faint);
  colours[ImGuiCol_TabHovered] = to_imgui(palette.accent_soft);
  colours[ImGuiCol_TabActive] = to_imgui(palette.accent_soft);
  colours[ImGuiCol_TabUnfocused] = to_imgui(palette.faint);
  colours[ImGuiCol_TabUnfocusedActive] = to_imgui(palette.accent_soft);
  colours[ImGuiCol_TitleBgActive] = to_imgui(palette.panel);
  colours[ImGuiCol_NavWindowingHighlight] = to_imgui(palette.accent);
  style.WindowBorderSize = 1.0F;
  style.PopupBorderSize = 1.0F;
  style.FrameRounding = kCornerRadius;
  style.GrabRounding = kCornerRadius;
  style.ItemSpacing = {8, 8};
  style.FramePadding = {12, 6};
  style.ScrollbarSize = kScrollBarWidth;
  style.GrabMinSize = 12;
  // GetStyle refers to the current context, so `context` has to be current during the copy. The
  // earlier context, or null if there was none, is put back so that the caller's later ImGui calls
  // go where they did before.
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(context);
  ImGui::GetStyle() = style;
  ImGui::SetCurrentContext(previous);
}

}  // namespace tolvane::ui::style
