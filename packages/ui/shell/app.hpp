#pragma once

// `App`: what the main window's runner drives once per frame, and `create_app`, which builds it
// when the main window exists and connects the interface to the program's shared state.
//
// Each frame of the main window keeps the chrome, the profiling, the fonts and the palette in
// step with the settings; hands each password request to the window that asked; dispatches menu
// choices by the form of their id; and draws either the active reader embedded in the main
// window (single-window setting on) or the library, with every other open reader in a window of
// its own.

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/state/app_state.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/threads/poisoning_mutex.hpp"
#include "ui/passwords/password_prompt.hpp"
#include "ui/profiling/perf_state.hpp"
#include "ui/shell/shell_views.hpp"
#include "ui/shell/window_runner.hpp"
#include "ui/theme/theme_palette.hpp"
#include "ui/update/update_hooks.hpp"
#include "ui/update/update_prompt.hpp"
#include "ui/widgets/widget_scope.hpp"

namespace tolvane::ui::shell {

// The main window's clear colour for the theme setting: the background of the palette that the
// setting and the visuals choose (1E1B13 dark, F5F4ED light).
[[nodiscard]] std::array<float, 4> theme_clear_color(std::string_view theme,
                                                     const Visuals& visuals);

// An open reader, shared with the drawing step of its window. A lock a failed holder poisoned
// is used all the same.
using SharedReader = std::shared_ptr<platform::threads::PoisoningMutex<std::unique_ptr<ReaderView>>>;

// How long the end of the run waits for the readers' closing steps.
inline constexpr std::chrono::seconds kReaderClosingWait{2};

// Main thread only. Dropping it closes every reader (waiting at most `kReaderClosingWait` for
// their closing steps) and the prompt channel: requests still queued, and later ones, are
// answered with none.
class App final : public RunnerApp {
 public:
  App(std::shared_ptr<core::state::AppState> app_state,
      std::shared_ptr<platform::runtime::Runtime> runtime, passwords::PromptReceiver prompt_rx,
      std::shared_ptr<passwords::ChannelPasswordPromptHandler> prompt_handler,
      std::optional<update::UpdatePrompt> update_prompt, ShellViews views,
      profiling::PerfState perf);
  ~App() override;
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  void update(Frame& frame) override;
  // From the settings' theme; a poisoned settings lock follows the visuals.
  [[nodiscard]] std::array<float, 4> clear_color(const Visuals& visuals) const override;

  // The system-font setting the fonts were last installed with (at creation, the setting then).
  [[nodiscard]] bool fonts_use_system() const noexcept { return fonts_use_system_; }

  // Password requests from the password service, in the order they came; each frame takes them.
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

  // None when the program has no library view.
  [[nodiscard]] LibraryView* library() const noexcept { return library_.get(); }
  // Every open reader by its comic id.
  [[nodiscard]] const std::map<std::string, SharedReader, std::less<>>& readers() const noexcept {
    return readers_;
  }
  // The reader opened or focused last.
  [[nodiscard]] const std::optional<std::string>& active_reader() const noexcept {
    return active_reader_;
  }
  // The prompt pending in the library window.
  [[nodiscard]] std::optional<passwords::PasswordPromptState>& library_prompt() noexcept {
    return library_prompt_;
  }
  [[nodiscard]] const profiling::PerfState& perf() const noexcept { return perf_; }

 private:
  // The UI settings; the defaults when the settings lock is poisoned.
  [[nodiscard]] persistence::settings::UiSettings ui_settings() const;
  // `ui.single_window` under the settings lock; false when it is poisoned.
  [[nodiscard]] bool single_window() const;

  [[nodiscard]] const theme::ThemePalette& keep_style(Frame& frame,
                                                      const persistence::settings::UiSettings& ui);
  // Each request waiting goes to the window that asked: a "reader" one to its comic's reader,
  // else the active reader, else (and every other one) to the library.
  void route_password_requests(Frame& frame);
  void dispatch_menu_events(Frame& frame);
  // The embedded reader's frame; whether it is still open (then nothing else is drawn).
  [[nodiscard]] bool step_embedded_reader(Frame& frame, const theme::ThemePalette& palette);
  void open_chosen_comic(const std::string& comic_id, Frame& frame);
  void draw_library_prompt(Frame& frame, const theme::ThemePalette& palette);
  void step_reader_windows(Frame& frame, const theme::ThemePalette& palette);
  // Runs the reader's closing steps and removes it; a removed active reader hands over to any
  // remaining one.
  void remove_reader(std::string key);
  // Removes every reader but `kept` (every one when none); whether any was removed.
  bool keep_only_reader(const std::optional<std::string>& kept);
  void readers_removed();
  // The widgets' icons and shadows, made at the main window's pixel density on the first frame.
  [[nodiscard]] widgets::WidgetResources& widget_resources(Frame& frame);

  std::shared_ptr<core::state::AppState> app_state_;
  std::shared_ptr<platform::runtime::Runtime> runtime_;
  passwords::PromptReceiver prompt_rx_;
  std::shared_ptr<passwords::ChannelPasswordPromptHandler> prompt_handler_;
  // Outlives the library view, which keeps a pointer to it.
  std::optional<update::UpdatePrompt> update_prompt_;
  ShellViews views_;
  std::unique_ptr<LibraryView> library_;
  profiling::PerfState perf_;
  std::map<std::string, SharedReader, std::less<>> readers_;
  std::optional<std::string> active_reader_;
  std::optional<passwords::PasswordPromptState> library_prompt_;
  theme::PaletteApplication palette_application_;
  // Shared by every window's passes; the readers' windows close before the App goes.
  std::unique_ptr<widgets::WidgetResources> widget_resources_;
  // The system-font setting the fonts were last installed with.
  bool fonts_use_system_ = false;
};

// Builds the App on the main thread once the main window and its GUI context exist: registers its
// prompt handler with the password service for the contexts "library" and "reader", so that
// requests made from then on are queued for the first frames, and installs the fonts for the
// system-font setting. The prompt channel wakes the main window: a request shows even when the
// window is idle. With update hooks it creates the update prompt, which starts its first check
// at once; each check's result wakes the main window too. Reads the profiling switches. Cannot
// fail.
[[nodiscard]] std::unique_ptr<App> create_app(CreationContext& context,
                                              std::shared_ptr<core::state::AppState> app_state,
                                              std::shared_ptr<platform::runtime::Runtime> runtime,
                                              std::optional<update::UpdateHooks> update_hooks,
                                              ShellViews views);

}  // namespace tolvane::ui::shell
