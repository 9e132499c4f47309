#pragma once

// `App`: what the main window's runner drives once per frame, and `create_app`, which builds it
// when the main window exists and connects the interface to the program's shared state.

#include <array>
#include <memory>
#include <string_view>

#include "persistence/settings/settings.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/threads/poisoning_mutex.hpp"
#include "ui/passwords/password_prompt.hpp"
#include "ui/shell/window_runner.hpp"

namespace tolvane::ui::shell {

// The settings, shared by the whole program behind one lock.
using SharedSettings = platform::threads::PoisoningMutex<persistence::settings::Settings>;

// The main window's clear colour for the theme setting: "dark" 1E1B13, "light" F5F4ED (byte for
// byte), any other value the one that matches the visuals.
[[nodiscard]] std::array<float, 4> theme_clear_color(std::string_view theme,
                                                     const Visuals& visuals);

// Main thread only. Dropping it closes the prompt channel: requests still queued, and later
// ones, are answered with none.
class App final : public RunnerApp {
 public:
  App(std::shared_ptr<SharedSettings> settings,
      std::shared_ptr<platform::runtime::Runtime> runtime, passwords::PromptReceiver prompt_rx,
      std::shared_ptr<passwords::ChannelPasswordPromptHandler> prompt_handler);

  void update(Frame& frame) override;
  // From the settings' theme; a poisoned settings lock follows the visuals.
  [[nodiscard]] std::array<float, 4> clear_color(const Visuals& visuals) const override;

  // Password requests from the password service, in the order they came.
  [[nodiscard]] passwords::PromptReceiver& prompt_rx() noexcept { return prompt_rx_; }
  // The handler registered for the contexts "library" and "reader", whose requests arrive on
  // `prompt_rx`.
  [[nodiscard]] const std::shared_ptr<passwords::ChannelPasswordPromptHandler>& prompt_handler()
      const noexcept {
    return prompt_handler_;
  }

 private:
  std::shared_ptr<SharedSettings> settings_;
  std::shared_ptr<platform::runtime::Runtime> runtime_;
  passwords::PromptReceiver prompt_rx_;
  std::shared_ptr<passwords::ChannelPasswordPromptHandler> prompt_handler_;
};

// Builds the App on the main thread once the main window and its GUI context exist. The prompt
// channel wakes the main window: a request shows even when the window is idle. Cannot fail.
[[nodiscard]] std::unique_ptr<App> create_app(CreationContext& context,
                                              std::shared_ptr<SharedSettings> settings,
                                              std::shared_ptr<platform::runtime::Runtime> runtime);

}  // namespace tolvane::ui::shell
