#pragma once

// The per-user folders the program keeps its data in, after the XDG base directory rules.
// Each answers nothing when neither its variable nor HOME gives an absolute path.

#include <filesystem>
#include <optional>
#include <string_view>

namespace tolvane::platform::folders {

// The one product folder name used under every known folder.
inline constexpr std::string_view kProductFolder = "tolvane";

// Local application data: $XDG_DATA_HOME, else ~/.local/share.
[[nodiscard]] std::optional<std::filesystem::path> local_app_data();
// Roaming application data (settings): $XDG_CONFIG_HOME, else ~/.config.
[[nodiscard]] std::optional<std::filesystem::path> roaming_app_data();
// Log and state files: $XDG_STATE_HOME, else ~/.local/state.
[[nodiscard]] std::optional<std::filesystem::path> state_home();
// Downloads: XDG_DOWNLOAD_DIR from $XDG_CONFIG_HOME/user-dirs.dirs, else ~/Downloads.
[[nodiscard]] std::optional<std::filesystem::path> downloads();

}  // namespace tolvane::platform::folders
