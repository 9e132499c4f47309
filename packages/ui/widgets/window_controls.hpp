#pragma once

// The window buttons of the borderless windows: minimise, maximise or restore, and close, acting
// on the platform window of the open `WidgetScope` (the window being drawn). UI thread, inside a
// frame.

#include <imgui.h>

#include "ui/theme/theme_palette.hpp"
#include "ui/widgets/response.hpp"

namespace tolvane::ui::widgets {

// The restore symbol: two squares of side 28/3 around the button's centre, the back one drawn
// only where the front one does not cover it.
struct RestoreSymbol {
  ImRect front;
  ImRect back;
};
inline constexpr float kRestoreSide = 28.0F / 3;
inline constexpr float kRestoreRounding = 1;
inline constexpr float kRestoreStroke = 1.2F;
[[nodiscard]] RestoreSymbol restore_symbol(ImVec2 centre);

// Close, maximise or restore, and minimise, added in that order: in the header's right-to-left
// row they read minimise, maximise, close from left to right. A click sends the window its
// command (close, the opposite maximised state, minimise). Draws nothing outside a scope.
void page_header_with_window_controls(const theme::ThemePalette& palette);

// The maximise button, or while `maximised` the restore button; both with the tooltip of
// "window.maximize". The caller acts on the click.
Response window_control_buttons(const theme::ThemePalette& palette, bool maximised);

}  // namespace tolvane::ui::widgets
