#pragma once

// The settings page's Appearance card (theme, system font, UI language) and Reading card
// (single-window mode). Each control shows the value of the copy of the `ui` settings its card
// took this frame and writes a change through at once (settings_page.hpp). A choice made in a
// dropdown's popup menu reaches its value in a later frame than the click.
//
// UI thread, inside a card of the settings page, with a widget scope open.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/state/app_state.hpp"
#include "persistence/settings/settings.hpp"
#include "ui/theme/theme_palette.hpp"
#include "ui/widgets/dropdown.hpp"
#include "ui/widgets/popup_menu.hpp"

namespace tolvane::ui::library::settings {

using ChoiceOption = widgets::DropdownOption<std::string>;

// The theme choices in order: "light", "dark", "system", each labelled `theme_label`.
[[nodiscard]] std::vector<ChoiceOption> theme_options();
// The text of "theme_options." followed by `value`, or that key when it has none.
[[nodiscard]] std::string theme_label(std::string_view value);

// The name of language `tag` in that language ("English", "简体中文"): "language_names" looked
// up in the locale the tag names, with the usual fallback; for "system" the current locale's
// text of "theme_options.system". The key itself when no text is found.
[[nodiscard]] std::string language_names(std::string_view tag);
// Appends one option per tag, in ascending byte order of the tags, each labelled
// `language_names`.
void language_options(std::span<const std::string_view> tags, std::vector<ChoiceOption>& options);

// The Appearance card's three rows. `menu_window` is none where popup menus cannot be shown (an
// in-window combo box stands in).
// Each control's write sets `save_failure` to the cause when the settings could not be saved
// (the control then shows its stored value again) and clears it when they were.
void appearance_section(const core::state::AppState& app_state,
                        const persistence::settings::UiSettings& copy,
                        const theme::ThemePalette& palette, widgets::MenuWindow menu_window,
                        std::optional<widgets::PopupMenu>& open_menu,
                        std::optional<std::string>& save_failure);
// The Reading card's one row.
void reading_section(const core::state::AppState& app_state,
                     const persistence::settings::UiSettings& copy,
                     const theme::ThemePalette& palette, std::optional<std::string>& save_failure);

// The rows' controls.
void theme_dropdown(const core::state::AppState& app_state,
                    const persistence::settings::UiSettings& copy,
                    widgets::MenuWindow menu_window, std::optional<widgets::PopupMenu>& open_menu,
                    std::optional<std::string>& save_failure);
// A changed language is applied as the UI language first ("system" follows the operating
// system), then written: texts drawn after it in this frame are in the new language. A write
// that fails applies the stored language again.
void language_dropdown(const core::state::AppState& app_state,
                       const persistence::settings::UiSettings& copy,
                       widgets::MenuWindow menu_window, std::optional<widgets::PopupMenu>& open_menu,
                       std::optional<std::string>& save_failure);
void system_font_switch(const core::state::AppState& app_state,
                        const persistence::settings::UiSettings& copy,
                        const theme::ThemePalette& palette,
                        std::optional<std::string>& save_failure);
void single_window_switch(const core::state::AppState& app_state,
                          const persistence::settings::UiSettings& copy,
                          const theme::ThemePalette& palette,
                          std::optional<std::string>& save_failure);

}  // namespace tolvane::ui::library::settings
