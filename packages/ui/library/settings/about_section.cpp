/*
 * Draws the About card as a column of setting rows, each a title and description looked up by key
 * with a control on the right. The update row is the only one with changing state: the prompt is
 * polled, its status copied, and the controls drawn from that copy, while clicks go back to the
 * prompt to start a check or restart. The other controls show the version, open something outside
 * the window, or set a flag in the page's state.
 */
#include "ui/library/settings/about_section.hpp"

#include <imgui.h>

#include <algorithm>
#include <functional>
#include <type_traits>
#include <variant>

#include "core/state/app_version.hpp"
#include "platform/process/open_in_browser.hpp"
#include "ui/texts/ui_text.hpp"
#include "ui/widgets/ellipsis_label.hpp"
#include "ui/widgets/internal/text.hpp"
#include "ui/widgets/row_layout.hpp"
#include "ui/widgets/setting_row.hpp"
#include "ui/widgets/shared_widgets.hpp"

namespace tolvane::ui::library::settings {
namespace {

using texts::ui_text;
using update::UpdateStatus;

void about_row(std::string_view title_key, std::string_view description_key,
               const theme::ThemePalette& palette, const std::function<void()>& control) {
  const texts::UiText title = ui_text(title_key);
  const texts::UiText description = ui_text(description_key);
  widgets::setting_row(title, description.view(), palette.text, palette.text_muted, control);
}

}  // namespace

// The macro must expand to a string literal or something else that outlives the call, since only a
// view is returned.
std::string_view website_url() { return TOLVANE_WEBSITE_URL; }

int about_rows(const update::UpdatePrompt* update_prompt) {
  // Must match the rows drawn in about_section: four fixed ones, and a fifth only when there is a
  // prompt.
  return update_prompt != nullptr ? 5 : 4;
}

std::string update_status_text(const UpdateStatus& status) {
  return std::visit(
      [](const auto& value) -> std::string {
        using Value = std::decay_t<decltype(value)>;
        // The branches are chosen at compile time for each alternative, so each may use members
        // that only its own type has, such as the version of Ready.
        if constexpr (std::is_same_v<Value, UpdateStatus::Idle>) {
          return std::string(ui_text("settings.update.status_idle").view());
        } else if constexpr (std::is_same_v<Value, UpdateStatus::Checking>) {
          return std::string(ui_text("settings.update.status_checking").view());
        } else if constexpr (std::is_same_v<Value, UpdateStatus::UpToDate>) {
          return std::string(ui_text("settings.update.status_up_to_date").view());
        } else if constexpr (std::is_same_v<Value, UpdateStatus::Ready>) {
          return texts::ui_text_with("settings.update.status_ready", {"version"}, {value.version});
        } else if constexpr (std::is_same_v<Value, UpdateStatus::NotInstalled>) {
          // The same sentence as for a failed check, but with a translated reason in place of an
          // error's own text.
          return texts::ui_text_with("settings.update.status_cannot_check", {"reason"},
                                     {ui_text("settings.update.not_installed").view()});
        } else {
          // Takes every alternative not named above and needs it to have an error; one added
          // without that member does not compile.
          return texts::ui_text_with("settings.update.status_cannot_check", {"reason"},
                                     {value.error});
        }
      },
      status.value);
}

void update_controls(const UpdateStatus& status, const theme::ThemePalette& palette,
                     update::UpdatePrompt& prompt, const update::RepaintRequest& repaint) {
  const bool ready = std::holds_alternative<UpdateStatus::Ready>(status.value);
  const texts::UiText restart = ui_text("settings.update.restart");
  // A failure's text can be a whole address: it is cut to what the row leaves beside its title
  // and button, and shown whole under the pointer.
  const float button_width =
      ready ? widgets::action_button_size(restart.view()).x : widgets::kIconButtonMinSide;
  // With 400 available, a button of 80 and a spacing of 8, the status gets 400 - 80 - 16 - 24 =
  // 280. In a narrow row the result can fall below zero, so it is raised to 0 where it is used.
  const float status_width = widgets::available_width() - button_width -
                             2 * ImGui::GetStyle().ItemSpacing.x - kUpdateStatusGap;
  (void)widgets::ellipsis_label("##update-status", update_status_text(status), kAboutValueSize,
                                palette.text_secondary, std::max(status_width, 0.0F));
  if (ready) {
    if (widgets::action_button(restart.view(), widgets::ButtonVariant::kSecondary, palette)
            .clicked) {
      prompt.apply_and_restart();
    }
    // A ready update has the restart button in place of the check button, so no new check can be
    // started from this row.
    return;
  }
  // The button is the left operand so that it is drawn on every frame; with the status tested
  // first, it would vanish while a check runs. A click during a check is dropped.
  if (widgets::icon_button("rotate-ccw", ui_text("settings.update.check_now"), palette).clicked &&
      !std::holds_alternative<UpdateStatus::Checking>(status.value)) {
    prompt.start_check(repaint);
  }
}

void version_label(const theme::ThemePalette& palette) {
  (void)widgets::internal::label(core::state::app_version(), kAboutValueSize,
                                 palette.text_secondary);
}

void website_button(const theme::ThemePalette& palette) {
  if (widgets::icon_button_text("external-link", ui_text("settings.about.website"), palette.text).clicked) {
    (void)platform::process::open_in_browser(website_url());
  }
}

void notices_button(SettingsPageState& state, const theme::ThemePalette& palette) {
  if (widgets::icon_button_text("chevron-right", ui_text("settings.oss.title"), palette.text).clicked) {
    // Only the flag is set here; nothing of the notices is drawn by this card.
    state.notices_open = true;
  }
}

void app_directory_button(const core::state::AppState& app_state,
                          const theme::ThemePalette& palette) {
  if (widgets::icon_button_text("folder-open", ui_text("actions.open"), palette.text).clicked) {
    (void)core::state::open_app_directory(app_state);
  }
}

void about_section(SettingsPageState& state, const core::state::AppState& app_state,
                   const theme::ThemePalette& palette, update::UpdatePrompt* update_prompt,
                   const update::RepaintRequest& repaint) {
  // Only the vertical spacing changes. The horizontal one is passed through, as update_controls
  // reads it to work out its width.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing,
                      {ImGui::GetStyle().ItemSpacing.x, kSettingsRowSpacing});
  about_row("settings.about.version", "settings.about.version_description", palette,
            [&] { version_label(palette); });
  if (update_prompt != nullptr) {
    // Polling before the status is read lets a result that has arrived show in this frame. The
    // copy then stays the same for the whole row, even if a click changes the prompt.
    update_prompt->poll();
    const UpdateStatus status = update_prompt->status();
    about_row("settings.update.title", "settings.update.description", palette,
              [&] { update_controls(status, palette, *update_prompt, repaint); });
  }
  about_row("settings.about.website", "settings.about.website_description", palette,
            [&] { website_button(palette); });
  about_row("settings.oss.title", "settings.oss.description", palette,
            [&] { notices_button(state, palette); });
  about_row("settings.about.app_directory", "settings.about.app_directory_description", palette,
            [&] { app_directory_button(app_state, palette); });
  // Pops the one push above; the rows between must leave the style stack as they found it.
  ImGui::PopStyleVar();
}

}  // namespace tolvane::ui::library::settings
