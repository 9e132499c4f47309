#pragma once

// A vertical scroll area whose bar floats over the content: it takes no width, shows only while
// the pointer is over the area (6 points wide, track and handle at 0.4 and 0.55 opacity, 0.7 and
// 0.8 while the bar is hovered or dragged), and a drag of the content glides on after release.
// ImGui 1.86's own scroll bars reserve their width and never fade.

#include <imgui.h>

#include <functional>

#include "ui/scrolling/scroll_state.hpp"
#include "ui/theme/theme_palette.hpp"

namespace tolvane::ui::widgets {

// Lines of a wheel step, in points.
inline constexpr float kWheelStep = 48;

// Draws `content` in the area `id` of `size` (ImGui's rules: 0 takes what remains), scrolled by
// `state`, which the caller keeps from frame to frame. Whether the area wants another frame (a
// glide is running): the caller asks for a repaint. UI thread, inside a frame.
bool scroll_area(const char* id, ImVec2 size, scrolling::ScrollState& state,
                 const theme::ThemePalette& palette, const std::function<void()>& content);

}  // namespace tolvane::ui::widgets
