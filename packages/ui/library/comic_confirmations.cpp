/*
 * Draws both confirm alerts through one shared body, so that they differ only in the icon and the
 * text keys they pass in. A frame enters through confirm_dialog_frame, which has the modal dialog
 * run the chosen body and returns the clicks that come out of it. Nothing is stored here between
 * frames.
 */
#include "ui/library/comic_confirmations.hpp"

#include "ui/texts/ui_text.hpp"
#include "ui/widgets/internal/text.hpp"
#include "ui/widgets/row_layout.hpp"
#include "ui/widgets/shared_widgets.hpp"

namespace tolvane::ui::library {
namespace {

using texts::ui_text;

constexpr float kMessageGap = 4;
constexpr float kMessageTextSize = 13;

// The icon goes to the header as it is, while the three keys are looked up with ui_text whenever
// the body is drawn.
struct ConfirmTexts {
  std::string_view icon;
  std::string_view title_key;
  std::string_view message_key;
  std::string_view confirm_key;
};

widgets::DialogButtonClicks confirm_body(const ConfirmTexts& texts,
                                         const theme::ThemePalette& palette) {
  widgets::alert_header(texts.icon, ui_text(texts.title_key), palette);
  widgets::add_space(kMessageGap);
  widgets::internal::wrapped_label(ui_text(texts.message_key), kMessageTextSize,
                                   palette.text_secondary);
  return widgets::dialog_buttons(ui_text("alert.cancel"), ui_text(texts.confirm_key),
                                 widgets::ButtonVariant::kDanger, true, palette);
}

}  // namespace

widgets::DialogButtonClicks confirm_delete_comic(const theme::ThemePalette& palette) {
  return confirm_body({"trash", "alert.delete_title", "alert.delete_message", "alert.delete"},
                      palette);
}

widgets::DialogButtonClicks confirm_remove_comic(const theme::ThemePalette& palette) {
  return confirm_body({"book-minus", "alert.remove_title", "alert.remove_message", "alert.remove"},
                      palette);
}

widgets::DialogButtonClicks confirm_dialog_frame(std::string_view id, ConfirmBody body,
                                                 const theme::ThemePalette& palette) {
  // The lambda refers to this call's own parameters, so it is valid only until the function
  // returns.
  return widgets::show_modal_dialog(id, kConfirmBodyWidth, widgets::kModalCardMargin, palette,
                                    [&] { return body(palette); });
}

}  // namespace tolvane::ui::library
