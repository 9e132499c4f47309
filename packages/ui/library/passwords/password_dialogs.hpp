#pragma once

// The password library's two dialogs: the editor that adds a saved archive password or edits one,
// and the confirmation of a delete; and the check of the editor's input before a save. The page
// owns their state, shows them while it is present and acts on what they report.
//
// UI thread, inside a frame with a widget scope open; the input check is plain code.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ui/theme/theme_palette.hpp"
#include "ui/widgets/form_widgets.hpp"

namespace tolvane::ui::library::passwords {

inline constexpr std::string_view kEditorDialogId = "edit-archive-password";
inline constexpr std::string_view kDeleteDialogId = "delete-archive-password";
inline constexpr float kEditorWidth = 360;
inline constexpr float kDeleteAlertWidth = 300;

// The editor's fields as typed, the record being edited (none when adding) and the text shown
// under the fields.
struct PasswordEditorState {
  std::string label{};
  std::string password{};
  std::optional<std::string> editing_id{};
  std::optional<std::string> error{};
};

// What the editor's controls reported in a frame: its cancel button, its save button, or the
// close button of its title row.
enum class EditorOutcome : std::uint8_t { kNone, kCancel, kSave, kClose };

// What a save stores.
struct PasswordToSave {
  std::string label{};
  std::string password{};
  std::optional<std::string> editing_id{};

  friend bool operator==(const PasswordToSave&, const PasswordToSave&) = default;
};

// The values to save: the label and the password trimmed of Unicode white space at both ends, for
// an add and an edit alike (the fields keep what was typed). None, with the editor's error set
// to the text of "password_library.error_empty_password", when the password is white space only.
[[nodiscard]] std::optional<PasswordToSave> check_password_input(PasswordEditorState& editor);

// The editor's body, 360 wide: title row, the label and the masked password fields, the error,
// and the cancel and save buttons.
EditorOutcome show_password_editor(PasswordEditorState& editor,
                                   const theme::ThemePalette& palette);

// The delete confirmation's body, 300 wide: the header, the message, cancel and delete.
widgets::DialogButtonClicks show_password_delete_alert(const theme::ThemePalette& palette);

// Each body in its modal dialog on the dialog card.
EditorOutcome show_password_editor_dialog(PasswordEditorState& editor,
                                          const theme::ThemePalette& palette);
widgets::DialogButtonClicks show_password_delete_dialog(const theme::ThemePalette& palette);

}  // namespace tolvane::ui::library::passwords
