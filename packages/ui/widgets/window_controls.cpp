/*
 * Draws the window buttons and turns their clicks into commands on the window of the open scope.
 * The maximised state is read before the buttons are built, so one value picks the button and is
 * inverted by its click. The restore symbol has no icon: it is drawn by hand over a flat button.
 */
#include "ui/widgets/window_controls.hpp"

#include <cfloat>

#include "ui/texts/ui_text.hpp"
#include "ui/widgets/internal/pressable.hpp"
#include "ui/widgets/internal/text.hpp"
#include "ui/widgets/shared_widgets.hpp"
#include "ui/widgets/widget_scope.hpp"

namespace tolvane::ui::widgets {

// The offsets add up to the side, 8/3 + 20/3 = 28/3, and shift the back square 4 right and 4 up.
// For centre (20, 20) the front spans about (13.3, 17.3) to (22.7, 26.7).
RestoreSymbol restore_symbol(ImVec2 centre) {
  const float near = 8.0F / 3;
  const float far = 20.0F / 3;
  return {{{centre.x - far, centre.y - near}, {centre.x + near, centre.y + far}},
          {{centre.x - near, centre.y - far}, {centre.x + far, centre.y + near}}};
}

void page_header_with_window_controls(const theme::ThemePalette& palette) {
  WidgetScope* scope = current_widget_scope();
  if (scope == nullptr) return;
  shell::PlatformWindow& window = scope->window();
  // An unknown state counts as not maximised, so the click then asks to maximise.
  const bool maximised = window.maximized().value_or(false);
  if (icon_button("x", texts::ui_text("window.close"), palette).clicked) window.close();
  if (window_control_buttons(palette, maximised).clicked) window.set_maximized(!maximised);
  if (icon_button("minus", texts::ui_text("window.minimize"), palette).clicked) window.minimize();
}

Response window_control_buttons(const theme::ThemePalette& palette, bool maximised) {
  const texts::UiText tooltip = texts::ui_text("window.maximize");
  if (!maximised) return icon_button("square", tooltip, palette);
  const Response response = internal::flat_button(ImGui::GetID("window-restore"), tooltip);
  // Refers to the last item, so it must directly follow the button.
  if (ImGui::IsItemVisible()) {
    ImDrawList* draw_list = ImGui::GetWindowDrawList();
    const RestoreSymbol symbol = restore_symbol(response.rect.GetCenter());
    const ImU32 colour = internal::to_u32(palette.text);
    draw_list->AddRect(symbol.front.Min, symbol.front.Max, colour, kRestoreRounding, 0,
                       kRestoreStroke);
    // Behind the front square: only the strip above it and the strip to its right.
    draw_list->PushClipRect({-FLT_MAX, -FLT_MAX}, {FLT_MAX, symbol.front.Min.y}, true);
    draw_list->AddRect(symbol.back.Min, symbol.back.Max, colour, kRestoreRounding, 0, kRestoreStroke);
    draw_list->PopClipRect();
    // Starts at the front's top edge, where the first strip ended, so no part of the outline is
    // blended twice.
    draw_list->PushClipRect({symbol.front.Max.x, symbol.front.Min.y}, {FLT_MAX, FLT_MAX}, true);
    draw_list->AddRect(symbol.back.Min, symbol.back.Max, colour, kRestoreRounding, 0, kRestoreStroke);
    draw_list->PopClipRect();
  }
  attach_tooltip(tooltip);
  return response;
}

}  // namespace tolvane::ui::widgets
