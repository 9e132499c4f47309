#pragma once

// The archive-password prompt: the modal dialog that asks for the password of a locked archive
// in the window that needs it (a reader, or the library), and sends the answer back to the
// password service's waiting task. The request, its state and the routing are the password
// prompt's (ui/passwords/password_prompt.hpp); this draws one pending state per frame.
//
// The password field takes the keyboard when the dialog first shows and Enter there unlocks;
// Escape and clicks on the backdrop leave the dialog as it is. What is typed is never logged.
//
// UI thread, inside a frame of the window that shows the prompt, with a widget scope open.

#include <cstdint>
#include <optional>

#include "ui/passwords/password_prompt.hpp"
#include "ui/theme/theme_palette.hpp"

namespace tolvane::ui::reader {

// What the prompt reports each frame.
enum class PromptResult : std::uint8_t {
  // No choice yet: the prompt stays.
  kOpen = 0,
  // The password was sent: the state is to be dropped.
  kUnlocked = 1,
  // No password was sent: the state is to be dropped.
  kCancelled = 2,
  // As kCancelled, for a request from a reader, which is to close.
  kCancelledInReader = 3,
};

// The dialog's buttons.
enum class PromptChoice : std::uint8_t { kCancel, kUnlock };

// The dialog's content width at least, and the error box's look.
inline constexpr float kPromptMinWidth = 312;
inline constexpr float kPromptTitleSize = 16;
inline constexpr float kPromptMessageSize = 13;
inline constexpr float kPromptErrorSize = 12;
inline constexpr float kPromptErrorRounding = 8;
inline constexpr float kPromptErrorMarginX = 10;
inline constexpr float kPromptErrorMarginY = 7;
inline constexpr float kPromptSwitchLabelSize = 13;

// The modal "archive-password" over the window for `state`'s request; on a choice the request
// is answered (the typed password as it is, with the switch; or none) and taken out of `state`.
[[nodiscard]] PromptResult archive_password_prompt(passwords::PasswordPromptState& state,
                                                   const theme::ThemePalette& palette);

// The library window's prompt, as the frame loop runs it: whether it is finished (any result but
// kOpen), so that the state is dropped.
[[nodiscard]] bool library_password_prompt(passwords::PasswordPromptState& state,
                                           const theme::ThemePalette& palette);

// The reader's card around `password_prompt_dialog`.
[[nodiscard]] std::optional<PromptChoice> password_prompt_card(
    passwords::PasswordPromptState& state, const theme::ThemePalette& palette);

// The dialog's contents, top to bottom: title, message, the previous error when there is one,
// the password field, the save-to-library switch and the buttons. The choice made in this
// frame, if any.
[[nodiscard]] std::optional<PromptChoice> password_prompt_dialog(
    passwords::PasswordPromptState& state, const theme::ThemePalette& palette);

}  // namespace tolvane::ui::reader
