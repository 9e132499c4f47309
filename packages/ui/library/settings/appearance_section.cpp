/*
 * Draws the rows of two settings cards, one for theme, font and language and one for the
 * single-window switch. Each control works on a local value taken from this frame's settings copy,
 * and only a change made by the user is written through to the stored settings. The outcome of
 * that write goes into the caller's save_failure, which the controls share, so the latest write
 * decides what it holds. The dropdowns also share one open_menu, and tell their menus apart by id.
 */
#include "ui/library/settings/appearance_section.hpp"

#include <imgui.h>

#include <algorithm>

#include "ui/library/settings/settings_page.hpp"
#include "ui/texts/translation_table.hpp"
#include "ui/texts/ui_locale.hpp"
#include "ui/texts/ui_text.hpp"
#include "ui/widgets/form_widgets.hpp"
#include "ui/widgets/setting_row.hpp"

namespace tolvane::ui::library::settings {
namespace {

using persistence::settings::UiSettings;
using texts::ui_text;

// A setting value, not a locale tag, so language_names answers it before any lookup by tag.
constexpr std::string_view kSystemChoice = "system";
// One key, looked up in the table of each language, so that each table supplies the name for its
// own language.
constexpr std::string_view kLanguageNamesKey = "language_names";

// A row of the card: its title and description by key, and `control` on its right.
void card_row(std::string_view title_key, std::string_view description_key,
              const theme::ThemePalette& palette, const std::function<void()>& control) {
  const texts::UiText title = ui_text(title_key);
  const texts::UiText description = ui_text(description_key);
  widgets::setting_row(title, description.view(), palette.text, palette.text_muted, control);
}

// The rows of a card stand 12 apart.
class RowSpacing {
 public:
  // The push and the pop are tied to a scope, so the style stack is restored however the section
  // is left.
  RowSpacing() {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing,
                        {ImGui::GetStyle().ItemSpacing.x, kSettingsRowSpacing});
  }
  ~RowSpacing() { ImGui::PopStyleVar(); }
  // A copy would pop a second time for a single push.
  RowSpacing(const RowSpacing&) = delete;
  RowSpacing& operator=(const RowSpacing&) = delete;
};

// A switch on a local copy of a field; the field is written when the user flipped it.
void field_switch(const char* id, const core::state::AppState& app_state, bool value,
                  bool UiSettings::*field, const theme::ThemePalette& palette,
                  std::optional<std::string>& save_failure) {
  // Switches take their identity from the bool's address: each local copy gets a scope.
  ImGui::PushID(id);
  // The switch needs a bool it can change, and the settings copy is const.
  bool on = value;
  if (widgets::switch_toggle(on, palette).changed) {
    // Sets just this field on the settings it is handed, so the other values of the frame's copy
    // are not written back. The assignment also replaces the failure of an earlier write.
    save_failure = settings_write_through(app_state, [&](UiSettings& ui) { ui.*field = on; });
  }
  ImGui::PopID();
}

}  // namespace

std::string theme_label(std::string_view value) {
  // The value is the end of the key: "dark" is looked up as "theme_options.dark".
  return std::string(ui_text(std::string("theme_options.").append(value)).view());
}

std::vector<ChoiceOption> theme_options() {
  std::vector<ChoiceOption> options;
  // These are the values stored in the settings, in the order the menu lists them; each needs a
  // text under theme_options.
  for (const std::string_view value : {"light", "dark", "system"}) {
    options.push_back({std::string(value), theme_label(value)});
  }
  return options;
}

std::string language_names(std::string_view tag) {
  if (tag == kSystemChoice) return std::string(ui_text("theme_options.system").view());
  if (const std::optional<std::string_view> name = texts::translate(tag, kLanguageNamesKey)) {
    return std::string(*name);
  }
  // A tag without a name shows the key itself, so its option is still there to choose.
  return std::string(kLanguageNamesKey);
}

void language_options(std::span<const std::string_view> tags, std::vector<ChoiceOption>& options) {
  // Sorts a copy, since the caller's tags are read-only. The order is that of the tags, not of the
  // names shown: "de" comes before "en" whatever the two are called. Options already in the list
  // keep their place in front.
  std::vector<std::string_view> sorted(tags.begin(), tags.end());
  std::sort(sorted.begin(), sorted.end());
  for (const std::string_view tag : sorted) options.push_back({std::string(tag), language_names(tag)});
}

void appearance_section(const core::state::AppState& app_state, const UiSettings& copy,
                        const theme::ThemePalette& palette, widgets::MenuWindow menu_window,
                        std::optional<widgets::PopupMenu>& open_menu,
                        std::optional<std::string>& save_failure) {
  // Must be a named object: a temporary would restore the spacing before the first row is drawn.
  const RowSpacing spacing;
  card_row("settings.theme.title", "settings.theme.description", palette,
           [&] { theme_dropdown(app_state, copy, menu_window, open_menu, save_failure); });
  card_row("settings.use_system_font.title", "settings.use_system_font.description", palette,
           [&] { system_font_switch(app_state, copy, palette, save_failure); });
  card_row("settings.language.title", "settings.language.description", palette,
           [&] { language_dropdown(app_state, copy, menu_window, open_menu, save_failure); });
}

void reading_section(const core::state::AppState& app_state, const UiSettings& copy,
                     const theme::ThemePalette& palette,
                     std::optional<std::string>& save_failure) {
  const RowSpacing spacing;
  card_row("settings.single_window.title", "settings.single_window.description", palette,
           [&] { single_window_switch(app_state, copy, palette, save_failure); });
}

void theme_dropdown(const core::state::AppState& app_state, const UiSettings& copy,
                    widgets::MenuWindow menu_window, std::optional<widgets::PopupMenu>& open_menu,
                    std::optional<std::string>& save_failure) {
  // The dropdown reports a choice by changing this string, so comparing it with the copy shows
  // whether there is anything to save. Choosing the current theme again writes nothing.
  std::string value = copy.theme;
  widgets::dropdown(menu_window, open_menu, "ui-theme", theme_label(value), value, theme_options());
  if (value != copy.theme) {
    save_failure = settings_write_through(app_state, [&](UiSettings& ui) { ui.theme = value; });
  }
}

void language_dropdown(const core::state::AppState& app_state, const UiSettings& copy,
                       widgets::MenuWindow menu_window,
                       std::optional<widgets::PopupMenu>& open_menu,
                       std::optional<std::string>& save_failure) {
  std::string value = copy.language;
  // The system choice goes in first and so stays above the sorted languages.
  std::vector<ChoiceOption> options{{std::string(kSystemChoice), language_names(kSystemChoice)}};
  language_options(texts::translation_table().available_locales(), options);
  widgets::dropdown(menu_window, open_menu, "ui-language", language_names(value), value, options);
  if (value != copy.language) {
    // The language is switched before the write, so the texts change without waiting for it. If
    // the write fails, the language is set back from settings read anew, and the interface agrees
    // with what is stored.
    texts::apply_language_setting(value);
    save_failure = settings_write_through(app_state, [&](UiSettings& ui) { ui.language = value; });
    if (save_failure) texts::apply_language_setting(ui_settings_copy(app_state).language);
  }
}

void system_font_switch(const core::state::AppState& app_state, const UiSettings& copy,
                        const theme::ThemePalette& palette,
                        std::optional<std::string>& save_failure) {
  // The field is passed twice: its value from this frame's copy to draw the switch, and a pointer
  // to the member to say where a flip is written. Both must name the same field, or the switch
  // would show one setting and change another.
  field_switch("use_system_font", app_state, copy.use_system_font, &UiSettings::use_system_font,
               palette, save_failure);
}

void single_window_switch(const core::state::AppState& app_state, const UiSettings& copy,
                          const theme::ThemePalette& palette,
                          std::optional<std::string>& save_failure) {
  // The id must differ from that of any other switch in the same ImGui scope, as it is what keeps
  // them apart.
  field_switch("single_window", app_state, copy.single_window, &UiSettings::single_window,
               palette, save_failure);
}

}  // namespace tolvane::ui::library::settings
