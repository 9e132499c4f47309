#pragma once

// `App`: what the main window's runner drives once per frame, and `create_app`, which builds it
// when the main window exists and connects the interface to the program's shared state.

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/state/app_state.hpp"
#include "platform/runtime/runtime.hpp"
#include "ui/passwords/password_prompt.hpp"
#include "ui/shell/window_runner.hpp"
#include "ui/theme/theme_palette.hpp"
#include "ui/update/update_hooks.hpp"
#include "ui/update/update_prompt.hpp"

namespace tolvane::ui::shell {

// The main window's clear colour for the theme setting: the background of the palette that the
// setting and the visuals choose (1E1B13 dark, F5F4ED light).
[[nodiscard]] std::array<float, 4> theme_clear_color(std::string_view theme,
                                                     const Visuals& visuals);

// Main thread only. Dropping it closes the prompt channel: requests still queued, and later
// ones, are answered with none.
class App final : public RunnerApp {
 public:
  App(std::shared_ptr<core::state::AppState> app_state,
      std::shared_ptr<platform::runtime::Runtime> runtime, passwords::PromptReceiver prompt_rx,
      std::shared_ptr<passwords::ChannelPasswordPromptHandler> prompt_handler,
      std::optional<update::UpdatePrompt> update_prompt);

  // Installs the fonts again when the system-font setting changed, then applies the palette the
  // theme setting and the system theme choose, when either changed.
  void update(Frame& frame) override;
  // From the settings' theme; a poisoned settings lock follows the visuals (as in `update`).
  [[nodiscard]] std::array<float, 4> clear_color(const Visuals& visuals) const override;

  // The system-font setting the fonts were last installed with (at creation, the setting then).
  [[nodiscard]] bool fonts_use_system() const noexcept { return fonts_use_system_; }

  // Password requests from the password service, in the order they came.
  [[nodiscard]] passwords::PromptReceiver& prompt_rx() noexcept { return prompt_rx_; }
  // The update prompt, when the program was given update hooks; the settings page polls it.
  [[nodiscard]] std::optional<update::UpdatePrompt>& update_prompt() noexcept {
    return update_prompt_;
  }
  // The handler registered for the contexts "library" and "reader", whose requests arrive on
  // `prompt_rx`.
  [[nodiscard]] const std::shared_ptr<passwords::ChannelPasswordPromptHandler>& prompt_handler()
      const noexcept {
    return prompt_handler_;
  }

 private:
  // The UI settings; the defaults when the settings lock is poisoned.
  [[nodiscard]] persistence::settings::UiSettings ui_settings() const;
  [[nodiscard]] std::string theme_setting() const { return ui_settings().theme; }

  std::shared_ptr<core::state::AppState> app_state_;
  std::shared_ptr<platform::runtime::Runtime> runtime_;
  passwords::PromptReceiver prompt_rx_;
  std::shared_ptr<passwords::ChannelPasswordPromptHandler> prompt_handler_;
  std::optional<update::UpdatePrompt> update_prompt_;
  theme::PaletteApplication palette_application_;
  // The system-font setting the fonts were last installed with.
  bool fonts_use_system_ = false;
};

// Builds the App on the main thread once the main window and its GUI context exist: registers its
// prompt handler with the password service for the contexts "library" and "reader", so that
// requests made from then on are queued for the first frames, and installs the fonts for the
// system-font setting. The prompt channel wakes the main window: a request shows even when the
// window is idle. With update hooks it creates the update prompt, which starts its first check
// at once; each check's result wakes the main window too. Cannot fail.
[[nodiscard]] std::unique_ptr<App> create_app(CreationContext& context,
                                              std::shared_ptr<core::state::AppState> app_state,
                                              std::shared_ptr<platform::runtime::Runtime> runtime,
                                              std::optional<update::UpdateHooks> update_hooks);

}  // namespace tolvane::ui::shell
