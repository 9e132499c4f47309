#include "ui/library/settings/settings_page.hpp"

#include <imgui.h>

#include <string>

#include "platform/logging/log.hpp"
#include "ui/library/notices/notices_dialog.hpp"
#include "ui/library/settings/about_section.hpp"
#include "ui/library/settings/appearance_section.hpp"
#include "ui/library/title_bar.hpp"
#include "ui/texts/ui_text.hpp"
#include "ui/widgets/form_widgets.hpp"
#include "ui/widgets/list_card.hpp"
#include "ui/widgets/scroll_area.hpp"
#include "ui/widgets/setting_row.hpp"

namespace tolvane::ui::library::settings {
namespace {

using persistence::settings::UiSettings;
using texts::ui_text;
using texts::ui_text_with;

// What a card of `rows` setting rows takes inside its margins.
float card_body_height(int rows) {
  return static_cast<float>(rows) * widgets::kSettingRowHeight +
         static_cast<float>(rows - 1) * kSettingsRowSpacing;
}

// A section: its heading, then its card with `rows` rows drawn by `body`, then `gap`.
void section(std::string_view heading_key, int rows, float gap,
             const theme::ThemePalette& palette, const std::function<void()>& body) {
  widgets::section_title(ui_text(heading_key).view(), palette);
  widgets::list_card({palette.surface, palette.border, gap}, card_body_height(rows),
                     [&](float) { body(); });
}

}  // namespace

UiSettings ui_settings_copy(const core::state::AppState& app_state) {
  if (auto settings = app_state.settings().lock()) return (*settings)->ui;
  return UiSettings::defaults();
}

std::optional<std::string> settings_write_through(const core::state::AppState& app_state,
                                                  const std::function<void(UiSettings&)>& set) {
  UiSettings before;
  {
    auto settings = app_state.settings().lock();
    if (!settings) {
      platform::logging::log_warn(kSettingsPageTarget, "Failed to save settings: {}",
                                  settings.error().text());
      return std::string(settings.error().text());
    }
    before = (*settings)->ui;
    set((*settings)->ui);
  }
  // The guard is gone: the save takes the lock again itself.
  auto saved = core::state::save_settings(app_state);
  if (saved) return std::nullopt;
  platform::logging::log_warn(kSettingsPageTarget, "Failed to save settings: {}", saved.error());
  if (auto settings = app_state.settings().lock()) (*settings)->ui = before;
  return saved.error();
}

void settings_sections(SettingsPageState& state, const LibraryFrame& frame,
                       const core::state::AppState& app_state, const theme::ThemePalette& palette,
                       update::UpdatePrompt* update_prompt,
                       std::optional<widgets::PopupMenu>& open_menu) {
  // Tests draw without a native window: the toolkit's combo box stands in for the menu.
  const widgets::MenuWindow menu_window = frame.native_window != nullptr ? frame.gui : nullptr;
  // Each control changes its own field only, so one copy serves both cards.
  const UiSettings before = ui_settings_copy(app_state);
  if (state.save_failure) {
    widgets::status_line(
        ui_text_with("settings.save_failed", {"cause"}, {*state.save_failure}),
        palette.danger_soft, palette.danger);
  }
  section("settings.appearance", 3, kSettingsCardGap, palette, [&] {
    appearance_section(app_state, before, palette, menu_window, open_menu, state.save_failure);
  });
  section("settings.reading", 1, kSettingsCardGap, palette,
          [&] { reading_section(app_state, before, palette, state.save_failure); });
  // What this frame drew before the control, and what the frame loop applies from the settings
  // at the start of a frame, show the change only in the next frame, which must come.
  if (frame.repaint && ui_settings_copy(app_state) != before) frame.repaint();
  section("settings.about.title", about_rows(update_prompt), kSettingsLastCardGap, palette, [&] {
    about_section(state, app_state, palette, update_prompt, frame.repaint);
  });
}

void show_settings_page(SettingsPageState& state, const LibraryFrame& frame,
                        const std::shared_ptr<core::state::AppState>& app_state,
                        const theme::ThemePalette& palette, update::UpdatePrompt* update_prompt,
                        std::optional<widgets::PopupMenu>& open_menu) {
  const texts::UiText title = ui_text("sidebar.item.settings");
  page_title_bar(
      frame.window, title, palette, [&] { title_bar_left_area(frame.window, title, palette); },
      [&] { window_buttons_area(palette); });
  const bool gliding = widgets::scroll_area("settings-page", {0, 0}, state.scroll, palette, [&] {
    settings_sections(state, frame, *app_state, palette, update_prompt, open_menu);
  });
  if (gliding && frame.repaint) frame.repaint();
  if (state.notices_open) state.notices_open = notices::show_open_source_notices(palette);
}

}  // namespace tolvane::ui::library::settings
