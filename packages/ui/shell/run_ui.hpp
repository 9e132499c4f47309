#pragma once

// `run_ui`: the main window "Tolvane" and its run loop.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/runtime/runtime.hpp"
#include "ui/shell/app.hpp"
#include "ui/shell/window_runner.hpp"
#include "ui/update/update_hooks.hpp"

namespace tolvane::ui::shell {

// The X11 class of the program's windows.
inline constexpr std::string_view kApplicationId = "app.tolvane.Tolvane";

// The main window: "Tolvane", 1280 × 820 points, at least 740 × 480, without system decorations,
// centred, with the built-in icon (none when it does not decode).
[[nodiscard]] WindowSettings main_window_settings();

// The built-in 512 × 512 application icon, PNG.
[[nodiscard]] std::string_view app_icon_png();

// Opens the main window and runs it until it is closed. Keeps `runtime` alive until the process
// ends (its tasks are never shut down under a window that is closing). Without update hooks
// there is no update prompt. Fails with the runner's text when the window cannot start. Main
// thread only.
[[nodiscard]] std::expected<void, std::string> run_ui(
    std::shared_ptr<core::state::AppState> app_state,
    std::shared_ptr<platform::runtime::Runtime> runtime,
    std::optional<update::UpdateHooks> update_hooks);

}  // namespace tolvane::ui::shell
