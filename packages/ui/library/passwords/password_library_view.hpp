#pragma once

// The password library page as drawn each frame: its operation's result taken in, the first
// load, the title bar with the add button, the error line, then the loading text, the empty state
// or the saved passwords as cards (each with its reveal, edit and delete buttons), and the add or
// edit dialog and the delete confirmation over it while they are open.
//
// UI thread, inside the library window's page card, with a widget scope open.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "core/state/app_state.hpp"
#include "domain/entities/archive_password.hpp"
#include "platform/runtime/runtime.hpp"
#include "ui/library/library_frame.hpp"
#include "ui/library/passwords/password_library.hpp"
#include "ui/theme/theme_palette.hpp"

namespace tolvane::ui::library::passwords {

// What a password shows while it is not revealed, whatever its length.
inline constexpr std::string_view kPasswordMask = "\u2022\u2022\u2022\u2022\u2022\u2022";
inline constexpr float kPasswordCardGap = 8;
inline constexpr float kLoadingTextTop = 64;

// One frame of the page over the repository of the container's password service.
void show_password_library_page(PasswordLibraryState& state, const LibraryFrame& frame,
                                const std::shared_ptr<core::state::AppState>& app_state,
                                const std::shared_ptr<platform::runtime::Runtime>& runtime,
                                const theme::ThemePalette& palette);

// The same over `tasks` (tests give a repository of their own); the list loads again once
// `library_revision` differs from the one it was loaded at.
void show_password_library_page(PasswordLibraryState& state, const LibraryFrame& frame,
                                const PasswordTasks& tasks, std::uint64_t library_revision,
                                const theme::ThemePalette& palette);

// The right area of the title bar: the window buttons, then the add button, disabled while an
// operation runs; its click opens the dialog for a new password.
void password_library_header_actions(PasswordLibraryState& state,
                                     const theme::ThemePalette& palette);

// One card per saved password, in order.
void show_password_list(PasswordLibraryState& state, const theme::ThemePalette& palette);

// The row's buttons after its info column, disabled as a whole unless `enabled`, from the row's
// right edge: delete, edit, then reveal or hide.
void password_row_actions_area(bool enabled, PasswordLibraryState& state,
                               const domain::entities::ArchivePassword& entry,
                               const theme::ThemePalette& palette);

// The row's texts: the label (the no-label text for an empty one), the password or the mask,
// the last use in local time "%Y-%m-%d %H:%M" (or the never-used text), and the use count.
[[nodiscard]] std::string password_label_text(const domain::entities::ArchivePassword& entry);
[[nodiscard]] std::string shown_password(const domain::entities::ArchivePassword& entry,
                                         const std::unordered_set<std::string>& revealed_ids);
[[nodiscard]] std::string last_used_text(const domain::entities::ArchivePassword& entry);
// None for a password never used: its last-use line says "Never used".
[[nodiscard]] std::optional<std::string> use_count_text(
    const domain::entities::ArchivePassword& entry);

}  // namespace tolvane::ui::library::passwords
