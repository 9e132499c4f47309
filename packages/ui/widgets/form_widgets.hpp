#pragma once

// The widgets forms and dialogs are built from: headings, field labels, text fields, switches,
// check box rows, status boxes, the dialogs' button row, the modal dialog host and the card
// drawn in it, and the empty-page placeholder. Immediate-mode and stateless like the shared
// widgets (shared_widgets.hpp); the texts and flags they edit belong to the caller, and the
// address of that text or flag is the widget's identity, so it must stay put while shown.
//
// UI thread, inside a frame.

#include <imgui.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "ui/theme/theme_palette.hpp"
#include "ui/widgets/response.hpp"
#include "ui/widgets/shared_widgets.hpp"

namespace tolvane::ui::widgets {

// Frame of `input_field`: inner margins and outline.
inline constexpr float kFieldMarginX = 10;
inline constexpr float kFieldMarginY = 7;
inline constexpr float kFieldOutline = 1;
inline constexpr float kFieldRounding = 8;

inline constexpr float kSwitchWidth = 32;
inline constexpr float kSwitchHeight = 18.4F;
inline constexpr float kCheckboxRowHeight = 28;

// The colours of the modal backdrop and of the card's shadow.
inline constexpr theme::Color32 kBackdropColour{0, 0, 0, 46};
inline constexpr theme::Color32 kCardShadowColour{0, 0, 0, 38};

// The icon at 48 points and the message (wrapped, each line centred) in `text_muted`, centred in
// the available width, 64 points below the cursor.
void empty_state(std::string_view icon, std::string_view message,
                 const theme::ThemePalette& palette);

// A heading at 16 points in `text`, 8 points of space after it.
void section_title(std::string_view text, const theme::ThemePalette& palette);

// A field's label at 12.5 points in `text_secondary`, 2 points of space after it.
void field_label(std::string_view text, const theme::ThemePalette& palette);

// The icon in a 40-point square tinted `accent_soft`, then the title at 16 points.
void alert_header(std::string_view icon, std::string_view title,
                  const theme::ThemePalette& palette);

// A dialog's title row: title at 18 points (and the subtitle at 13 under it) on the left, a close
// button in the top right corner. Whether the close button was clicked.
bool form_row(std::string_view title, std::optional<std::string_view> subtitle,
              const theme::ThemePalette& palette);

// A framed single-line text field exactly as wide as the available width, showing `hint` while
// `text` is empty and bullets for every character when `masked`. The response of the text edit;
// `changed` when the text was edited in this frame.
Response input_field(std::string& text, std::string_view hint, bool masked,
                     const theme::ThemePalette& palette);

// An on/off switch of 32 × 18.4 points; a click inverts `on` in the same frame.
Response switch_toggle(bool& on, const theme::ThemePalette& palette);

// A check box and its label across the available width, 28 points high; a click anywhere in the
// row inverts `on`.
Response checkbox_row(bool& on, std::string_view label, const theme::ThemePalette& palette);

// `text` at 12.5 points in `text_colour` in a rounded box of `background`.
void status_line(std::string_view text, theme::Color32 background, theme::Color32 text_colour);

struct DialogButtonClicks {
  bool cancel = false;
  bool confirm = false;
};

// The dialog's last row, right to left: the confirm button (disabled unless `confirm_enabled`),
// then the cancel button. A disabled confirm button never clicks.
DialogButtonClicks dialog_buttons(std::string_view cancel_label, std::string_view confirm_label,
                                  ButtonVariant confirm_variant, bool confirm_enabled,
                                  const theme::ThemePalette& palette);

// A modal dialog named `id`, centred in the window at `default_size`, above every other window,
// with a black backdrop at alpha 46 over the rest of the window that takes its pointer input.
// It has no frame, fill or margin of its own: `contents` draws the card. Shown in every frame the
// owner calls this; gone in the first frame it does not.
void dialog_window(std::string_view id, ImVec2 default_size, const std::function<void()>& contents);

namespace internal {
// The card's frame around what is drawn between the two calls.
void begin_modal_card();
void end_modal_card(const theme::ThemePalette& palette);
}  // namespace internal

// The card of a modal dialog (`surface`, a faint outline, corner radius 16, inner margin 24, a
// soft shadow below) around `body`; what `body` returns (the dialog's outcome).
template <typename Body>
std::invoke_result_t<Body> modal_card(const theme::ThemePalette& palette, Body&& body) {
  internal::begin_modal_card();
  if constexpr (std::is_void_v<std::invoke_result_t<Body>>) {
    std::forward<Body>(body)();
    internal::end_modal_card(palette);
  } else {
    auto outcome = std::forward<Body>(body)();
    internal::end_modal_card(palette);
    return outcome;
  }
}

}  // namespace tolvane::ui::widgets
