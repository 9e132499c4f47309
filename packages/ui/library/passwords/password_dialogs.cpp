/*
 * Builds the bodies of the editor and of the delete confirmation from the shared widgets and puts
 * each in a modal dialog. The editor's fields work directly on the editor state, while clicks are
 * only returned, so closing a dialog or starting a save is left to the caller. The input check is
 * separate from the drawing: it leaves its error in the same state, and the body shows it the next
 * time it is drawn.
 */
#include "ui/library/passwords/password_dialogs.hpp"

#include "platform/text/white_space.hpp"
#include "ui/texts/ui_text.hpp"
#include "ui/widgets/internal/text.hpp"
#include "ui/widgets/row_layout.hpp"
#include "ui/widgets/shared_widgets.hpp"

namespace tolvane::ui::library::passwords {
namespace {

using texts::ui_text;

constexpr float kFieldGap = 8;
constexpr float kErrorTextSize = 12.5F;
constexpr float kMessageGap = 4;
constexpr float kMessageTextSize = 13;

}  // namespace

std::optional<PasswordToSave> check_password_input(PasswordEditorState& editor) {
  const std::string_view password = platform::text::trim_white_space(editor.password);
  // Only the password is required; an empty label passes.
  if (password.empty()) {
    editor.error = std::string(ui_text("password_library.error_empty_password").view());
    return std::nullopt;
  }
  // The values are copied out and the editor is left whole, so the user can correct and retry if
  // the save fails.
  return PasswordToSave{.label = std::string(platform::text::trim_white_space(editor.label)),
                        .password = std::string(password),
                        .editing_id = editor.editing_id};
}

EditorOutcome show_password_editor(PasswordEditorState& editor,
                                   const theme::ThemePalette& palette) {
  // The presence of `editing_id` alone tells an edit from an add, here as in the save.
  const texts::UiText title = ui_text(editor.editing_id ? "password_library.edit_title"
                                                        : "password_library.add_title");
  // The click is held until the end, so that the rest of the body is still drawn in this frame.
  const bool closed = widgets::form_row(title, std::nullopt, palette);
  widgets::field_label(ui_text("password_library.label_label"), palette);
  widgets::input_field(editor.label, ui_text("password_library.label_placeholder"), false, palette);
  widgets::add_space(kFieldGap);
  widgets::field_label(ui_text("password_library.password_label"), palette);
  widgets::input_field(editor.password, ui_text("password_library.password_placeholder"), true,
                       palette);
  if (editor.error) {
    widgets::add_space(kFieldGap);
    widgets::internal::wrapped_label(*editor.error, kErrorTextSize, palette.danger);
  }
  const widgets::DialogButtonClicks clicks =
      widgets::dialog_buttons(ui_text("dialog.cancel"), ui_text("password_library.save"),
                              widgets::ButtonVariant::kPrimary, true, palette);
  // One outcome is returned per frame; should several be reported at once, close wins over cancel
  // and cancel over save.
  if (closed) return EditorOutcome::kClose;
  if (clicks.cancel) return EditorOutcome::kCancel;
  if (clicks.confirm) return EditorOutcome::kSave;
  return EditorOutcome::kNone;
}

// Reports the raw clicks and knows nothing of the record concerned; the caller holds its id.
widgets::DialogButtonClicks show_password_delete_alert(const theme::ThemePalette& palette) {
  widgets::alert_header("trash", ui_text("password_library.delete_title"), palette);
  widgets::add_space(kMessageGap);
  widgets::internal::wrapped_label(ui_text("password_library.delete_message"), kMessageTextSize,
                           palette.text_secondary);
  return widgets::dialog_buttons(ui_text("alert.cancel"), ui_text("alert.delete"),
                                 widgets::ButtonVariant::kDanger, true, palette);
}

EditorOutcome show_password_editor_dialog(PasswordEditorState& editor,
                                          const theme::ThemePalette& palette) {
  // The body's outcome becomes the dialog's result, so callers handle the same values with or
  // without the modal card.
  return widgets::show_modal_dialog(kEditorDialogId, kEditorWidth, widgets::kModalCardMargin,
                                    palette,
                                    [&] { return show_password_editor(editor, palette); });
}

widgets::DialogButtonClicks show_password_delete_dialog(const theme::ThemePalette& palette) {
  return widgets::show_modal_dialog(kDeleteDialogId, kDeleteAlertWidth, widgets::kModalCardMargin,
                                    palette, [&] { return show_password_delete_alert(palette); });
}

}  // namespace tolvane::ui::library::passwords
