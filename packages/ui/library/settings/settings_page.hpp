#pragma once

// The settings page as drawn each frame: the title bar with the window buttons only, then one
// scrolling column of titled cards (Appearance, Reading, About), and the open-source notices
// dialog over it while `notices_open` is set. Every control writes its one setting
// through at once (`settings_write_through`); nothing is applied or cancelled later. The frame
// loop applies the theme, the font choice and single-window mode from the settings it copies at
// the start of each frame; the language choice applies the UI language itself.
//
// UI thread, inside the library window's page card, with a widget scope open.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/state/app_state.hpp"
#include "persistence/settings/settings.hpp"
#include "ui/library/library_frame.hpp"
#include "ui/scrolling/scroll_state.hpp"
#include "ui/theme/theme_palette.hpp"
#include "ui/update/update_prompt.hpp"
#include "ui/widgets/popup_menu.hpp"

namespace tolvane::ui::library::settings {

inline constexpr std::string_view kSettingsPageTarget = "tolvane_ui::library::settings";

// The cards' look and spacing.
inline constexpr float kSettingsRowSpacing = 12;
inline constexpr float kSettingsCardGap = 16;
inline constexpr float kSettingsLastCardGap = 24;

// The page's own state, kept by the library view for the run.
struct SettingsPageState {
  // The open-source notices window is shown while set.
  bool notices_open = false;
  scrolling::ScrollState scroll;
  // Why the last change could not be saved, shown above the cards until a change is saved.
  std::optional<std::string> save_failure;
};

// One frame of the page. `update_prompt` is none without update hooks; `open_menu` keeps the
// popup menu of an open dropdown alive between frames.
void show_settings_page(SettingsPageState& state, const LibraryFrame& frame,
                        const std::shared_ptr<core::state::AppState>& app_state,
                        const theme::ThemePalette& palette, update::UpdatePrompt* update_prompt,
                        std::optional<widgets::PopupMenu>& open_menu);

// The scroll area's body: each section's heading and card, in order.
void settings_sections(SettingsPageState& state, const LibraryFrame& frame,
                       const core::state::AppState& app_state, const theme::ThemePalette& palette,
                       update::UpdatePrompt* update_prompt,
                       std::optional<widgets::PopupMenu>& open_menu);

// A copy of the `ui` settings taken under the settings lock; the defaults when the lock refuses.
[[nodiscard]] persistence::settings::UiSettings ui_settings_copy(
    const core::state::AppState& app_state);

// How every control of the page writes its changed value: `set` changes the one field under the
// settings lock, the lock is let go, then the whole file is saved (the save takes the lock
// itself; it does not recurse). A refused lock or a failed save is logged once as a warning
// "Failed to save settings: {}" and its cause returned; after a failed save the `ui` settings
// are put back as they were, so that what is in effect is what the file holds. Blocks on the
// file.
[[nodiscard]] std::optional<std::string> settings_write_through(
    const core::state::AppState& app_state,
    const std::function<void(persistence::settings::UiSettings&)>& set);

}  // namespace tolvane::ui::library::settings
