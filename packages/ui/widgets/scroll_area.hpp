#pragma once

// A vertical scroll area whose bar floats over the content: it takes no width, shows only while
// the pointer is over the area (6 points wide, track and handle at 0.4 and 0.55 opacity, 0.7 and
// 0.8 while the bar is hovered or dragged), and a drag of the content glides on after release.
// ImGui 1.86's own scroll bars reserve their width and never fade.

#include <imgui.h>

#include <cstdint>
#include <functional>

#include "ui/scrolling/scroll_state.hpp"
#include "ui/theme/theme_palette.hpp"

namespace tolvane::ui::widgets {

// One wheel notch, in points, in every scroll area: a third of a grid row or more.
inline constexpr float kWheelStep = 80;

// Where the bar lies: over the content's right edge, or beside it, the content's region ending
// `kBarGap` left of the bar while the content scrolls (a list of controls that must not run
// under it).
enum class BarSpace : std::uint8_t { kOverContent, kBesideContent };
inline constexpr float kBarGap = 4;

// Draws `content` in the area `id` of `size` (ImGui's rules: 0 takes what remains), scrolled by
// `state`, which the caller keeps from frame to frame. Whether the area wants another frame (a
// glide is running, or the content's width changed because it began or stopped scrolling): the
// caller asks for a repaint. UI thread, inside a frame.
bool scroll_area(const char* id, ImVec2 size, scrolling::ScrollState& state,
                 const theme::ThemePalette& palette, const std::function<void()>& content,
                 BarSpace bar_space = BarSpace::kOverContent);

}  // namespace tolvane::ui::widgets
