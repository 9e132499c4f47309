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
#include "ui/widgets/widget_scope.hpp"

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

// A dialog's title row: title at 18 points (and the subtitle at 13 under it) on the left,
// `dialog_close_button` in the top right corner. Whether the close button was clicked.
bool form_row(std::string_view title, std::optional<std::string_view> subtitle,
              const theme::ThemePalette& palette);

// A dialog's close button: the flat "x" with the hover text of "dialog.cancel". Whether it was
// clicked.
bool dialog_close_button(const theme::ThemePalette& palette);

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

// `text` at 12.5 points in `text_colour` in a rounded box of `background`, the text wrapped at
// the available width and the box no wider.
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

// A modal dialog named `id`, centred in the window at `size` when it appears (an axis of 0 fits
// the contents every frame, the dialog keeping its top edge and asking for the frame that shows
// changed contents whole), above every other window, with a black backdrop at alpha 46 over the rest of the window
// that takes its pointer input; Escape does nothing to it. It has no frame, fill or margin of its
// own: `contents` draws the card. Shown in every frame the owner calls this; gone in the first
// frame it does not.
void dialog_window(std::string_view id, ImVec2 size, const std::function<void()>& contents);

// Whether a `dialog_window` was shown in the last frame or so far in this one: what is drawn
// before the dialogs and above them (a notice) must leave the pointer to the backdrop then.
[[nodiscard]] bool dialog_window_shown();

// The look of a modal card: fill and outline (straight alpha), corner radius, the margin from
// the card's edge to its content (the outline lies inside it), and the shadow below.
struct CardStyle {
  theme::Color32 fill;
  theme::Color32 outline;
  float outline_width = 0;
  float rounding = 0;
  float margin = 0;
  CardShadow shadow;
};

inline constexpr float kModalCardMargin = 24;

// The reader's card: `surface`, the outline `text` at alpha 77, corner radius 16, 24 points of
// margin inside a half-point outline, a soft shadow below.
[[nodiscard]] CardStyle modal_card_style(const theme::ThemePalette& palette);

// The library pages' dialog card: a nearly opaque grey of the palette's theme (0x333333 dark,
// 0xFAFAFA light, alpha 0xF5), the outline `text` at alpha 77, corner radius 20, `margin` inside.
[[nodiscard]] CardStyle modal_card_frame(const theme::ThemePalette& palette,
                                         float margin = kModalCardMargin);

namespace internal {
// The card's frame around what is drawn between the two calls; the content is as wide as the
// available width less the margins.
void begin_modal_card(const CardStyle& style);
void end_modal_card(const CardStyle& style);
}  // namespace internal

// A card of `style` around `body`; what `body` returns (the dialog's outcome).
template <typename Body>
std::invoke_result_t<Body> modal_card(const CardStyle& style, Body&& body) {
  internal::begin_modal_card(style);
  if constexpr (std::is_void_v<std::invoke_result_t<Body>>) {
    std::forward<Body>(body)();
    internal::end_modal_card(style);
  } else {
    auto outcome = std::forward<Body>(body)();
    internal::end_modal_card(style);
    return outcome;
  }
}

// The reader's card (`modal_card_style`) around `body`.
template <typename Body>
std::invoke_result_t<Body> modal_card(const theme::ThemePalette& palette, Body&& body) {
  return modal_card(modal_card_style(palette), std::forward<Body>(body));
}

// A dialog of the library pages: `dialog_window` named `id`, as wide as the card, which is
// `modal_card_frame` with `margin` around `body`, `content_width` wide. What `body` returns.
template <typename Body>
std::invoke_result_t<Body> show_modal_dialog(std::string_view id, float content_width,
                                             float margin, const theme::ThemePalette& palette,
                                             Body&& body) {
  using Outcome = std::invoke_result_t<Body>;
  const CardStyle style = modal_card_frame(palette, margin);
  const ImVec2 size{content_width + 2 * margin, 0};
  if constexpr (std::is_void_v<Outcome>) {
    dialog_window(id, size, [&] { modal_card(style, body); });
  } else {
    Outcome outcome{};
    dialog_window(id, size, [&] { outcome = modal_card(style, body); });
    return outcome;
  }
}

}  // namespace tolvane::ui::widgets
