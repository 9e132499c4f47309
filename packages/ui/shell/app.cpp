#include "ui/shell/app.hpp"

#include <string>
#include <utility>

#include "ui/fonts/font_atlas.hpp"
#include "ui/style/apply_theme_palette.hpp"
#include "ui/theme/theme_palette.hpp"

namespace tolvane::ui::shell {
std::array<float, 4> theme_clear_color(std::string_view theme, const Visuals& visuals) {
  const theme::SystemTheme active =
      visuals.dark_mode ? theme::SystemTheme::kDark : theme::SystemTheme::kLight;
  const theme::Color32 colour = theme::select_theme_palette(theme, active).background;
  return {colour.r / 255.0F, colour.g / 255.0F, colour.b / 255.0F, colour.a / 255.0F};
}

App::App(std::shared_ptr<core::state::AppState> app_state,
         std::shared_ptr<platform::runtime::Runtime> runtime, passwords::PromptReceiver prompt_rx,
         std::shared_ptr<passwords::ChannelPasswordPromptHandler> prompt_handler,
         std::optional<update::UpdatePrompt> update_prompt)
    : app_state_(std::move(app_state)),
      runtime_(std::move(runtime)),
      prompt_rx_(std::move(prompt_rx)),
      prompt_handler_(std::move(prompt_handler)),
      update_prompt_(std::move(update_prompt)),
      fonts_use_system_(ui_settings().use_system_font) {}

persistence::settings::UiSettings App::ui_settings() const {
  if (auto settings = app_state_->settings().lock()) return (*settings)->ui;
  return persistence::settings::UiSettings::defaults();
}

void App::update(Frame& frame) {
  const persistence::settings::UiSettings ui = ui_settings();
  if (ui.use_system_font != fonts_use_system_) {
    fonts::install_fonts(frame.gui(), ui.use_system_font);
    fonts_use_system_ = ui.use_system_font;
  }
  const std::optional<theme::SystemTheme> system = frame.system_theme();
  // ImGui has one style: its active theme is the system's, none counting as light.
  const theme::SystemTheme active = system.value_or(theme::SystemTheme::kLight);
  const theme::ThemePalette& palette = theme::select_theme_palette(ui.theme, system);
  if (palette_application_.needs_apply(palette, active)) {
    style::apply_theme_palette(frame.gui(), palette);
    palette_application_.record(palette, active);
  }
}

std::array<float, 4> App::clear_color(const Visuals& visuals) const {
  return theme_clear_color(theme_setting(), visuals);
}

std::unique_ptr<App> create_app(CreationContext& context,
                                std::shared_ptr<core::state::AppState> app_state,
                                std::shared_ptr<platform::runtime::Runtime> runtime,
                                std::optional<update::UpdateHooks> update_hooks) {
  const update::RepaintRequest repaint = [handle = context.repaint] { handle.request_repaint(); };
  auto [prompt_tx, prompt_rx] =
      platform::runtime::make_channel<passwords::PasswordPromptRequest>(repaint);
  auto handler = std::make_shared<passwords::ChannelPasswordPromptHandler>(std::move(prompt_tx));
  // One handler for both: the context travels in each request, and the frame loop routes by it.
  app_state->password_service()->register_prompt_handler("library", handler);
  app_state->password_service()->register_prompt_handler("reader", handler);
  std::optional<update::UpdatePrompt> update_prompt;
  if (update_hooks) update_prompt.emplace(std::move(*update_hooks), repaint);
  auto app = std::make_unique<App>(std::move(app_state), std::move(runtime), std::move(prompt_rx),
                                   std::move(handler), std::move(update_prompt));
  fonts::install_fonts(context.gui, app->fonts_use_system());
  return app;
}

}  // namespace tolvane::ui::shell
