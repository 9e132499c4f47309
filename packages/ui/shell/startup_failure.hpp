#pragma once

// What the person sees of a start that cannot go on: a small window of its own, in the UI
// language, saying that the library could not be opened, where it is and why, with a button
// that closes it.

#include <expected>
#include <string>

#include "persistence/settings/settings.hpp"

namespace tolvane::ui::shell {

// What the window says: the library's path and the cause as the system or library gave it.
struct StartupFailure {
  std::string path;
  std::string cause;
};

// Shows `failure` in a window titled "Tolvane", in the look of `ui`'s theme and font, until the
// person closes it (its Close button or the window manager's). Fails with the runner's text when
// no window can open. Main thread only; blocks.
[[nodiscard]] std::expected<void, std::string> show_startup_failure(
    const StartupFailure& failure, const persistence::settings::UiSettings& ui);

}  // namespace tolvane::ui::shell
