#pragma once

// The desktop's file manager, as the program's "show in folder" actions use it.

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

namespace tolvane::platform::process {

// Shows the folder at `folder_path` in the desktop's file manager: starts `xdg-open` with the
// folder's absolute path as its one argument (never through a shell, so no part of the path is
// interpreted, and an absolute path cannot be taken for an option) and does not wait for it.
// Errors: "Path does not exist" when the path cannot be read (nothing is started), "Failed to
// open folder: {}" with the system's text when the program cannot be started. Blocks for a
// stat and the program's start; any thread.
[[nodiscard]] std::expected<void, std::string> open_in_explorer(std::string_view folder_path);

// How long `open_in_explorer_watched` watches `xdg-open` for an early failure.
inline constexpr std::chrono::milliseconds kExplorerWatch{1500};

// `open_in_explorer`, then the program watched for up to `kExplorerWatch`: when it ends in that
// time with a failure, "Failed to open folder: no program to show folders is set up" (xdg-open's
// status 3, no method available) or "Failed to open folder: xdg-open ended with status {}". Still
// running then, or ended well: success. Blocks up to that long: call it off the UI thread.
[[nodiscard]] std::expected<void, std::string> open_in_explorer_watched(
    std::string_view folder_path);

}  // namespace tolvane::platform::process
