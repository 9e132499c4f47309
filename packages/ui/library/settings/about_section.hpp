#pragma once

// The settings page's About card: the version, the update row (only with an update prompt), the
// website, the open-source notices and the app's data folder. The update prompt's check results
// are taken in here, and only here: until the page is shown a result waits in its channel.
//
// UI thread, inside a card of the settings page, with a widget scope open.

#include <string>
#include <string_view>

#include "core/state/app_state.hpp"
#include "ui/library/settings/settings_page.hpp"
#include "ui/theme/theme_palette.hpp"
#include "ui/update/update_prompt.hpp"

namespace tolvane::ui::library::settings {

inline constexpr float kAboutValueSize = 12;
// Between the update row's description and its status text, at the least.
inline constexpr float kUpdateStatusGap = 24;

// The product's website, fixed at build time (the CMake setting TOLVANE_WEBSITE_URL).
[[nodiscard]] std::string_view website_url();

// The rows of the card. `update_prompt` is none without update hooks: then there is no update
// row. `repaint` is handed to the checks it starts.
void about_section(SettingsPageState& state, const core::state::AppState& app_state,
                   const theme::ThemePalette& palette, update::UpdatePrompt* update_prompt,
                   const update::RepaintRequest& repaint);
// How many rows `about_section` draws.
[[nodiscard]] int about_rows(const update::UpdatePrompt* update_prompt);

// The text of an update status: the idle, checking, up-to-date or ready text (the version put
// in), or a failure's own text, untranslated.
[[nodiscard]] std::string update_status_text(const update::UpdateStatus& status);

// The update row's right side for `status` (this frame's copy): the status text, then the
// restart button when an update is ready, else the check button, which starts no check while
// one runs.
void update_controls(const update::UpdateStatus& status, const theme::ThemePalette& palette,
                     update::UpdatePrompt& prompt, const update::RepaintRequest& repaint);

void version_label(const theme::ThemePalette& palette);
// Each opens its target on a click; a failure to open is ignored.
void website_button(const theme::ThemePalette& palette);
void notices_button(SettingsPageState& state, const theme::ThemePalette& palette);
void app_directory_button(const core::state::AppState& app_state,
                          const theme::ThemePalette& palette);

}  // namespace tolvane::ui::library::settings
