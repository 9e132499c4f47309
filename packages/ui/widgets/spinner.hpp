#pragma once

// The busy sign: an arc that turns once a second, for work whose end is not known (the import
// button, scans of the sources page, a loading reader). ImGui 1.86 has none. While drawn it asks
// the window of the open `WidgetScope` for another frame after kSpinnerFrameInterval, so it turns
// without input at a few frames a second (a window that draws only for it does no more work
// than that, through a scan of any length); once no longer drawn it asks for nothing, and the
// window can fall idle again.
//
// UI thread, inside a frame.

#include <imgui.h>

#include <chrono>

#include "ui/theme/theme_palette.hpp"

namespace tolvane::ui::widgets {

// The size of a spinner beside a label or in place of an icon button.
inline constexpr float kSpinnerSize = 18;
inline constexpr float kSpinnerTurnSeconds = 1;
// Ten frames a second: the arc moves on by a tenth of a turn each.
inline constexpr std::chrono::milliseconds kSpinnerFrameInterval{100};
// The arc's share of the full circle.
inline constexpr float kSpinnerSweep = 0.75F;

// A spinner of `size` points square at the layout's next place, in `colour`. Outside a scope it
// is drawn but asks for no frame.
void spinner(float size, theme::Color32 colour);

// A spinner of `kSpinnerSize` in the palette's text colour.
void spinner(const theme::ThemePalette& palette);

}  // namespace tolvane::ui::widgets
