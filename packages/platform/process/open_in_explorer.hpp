#pragma once

// The desktop's file manager, as the program's "show in folder" actions use it.

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

namespace tolvane::platform::process {

// Why a folder was not shown: the kind says it in the program's words (the UI words it in its
// language), `cause` holds the system's own text where it gave one.
struct OpenFolderError {
  enum class Kind {
    kPathMissing,    // the path cannot be read; nothing was started
    kCannotStart,    // the file manager could not be started; `cause` is the system's text
    kNoProgram,      // xdg-open knows no program to show folders with
    kProgramFailed,  // xdg-open ended with a failure; `cause` is its status, or "signal"
  };
  Kind kind = Kind::kPathMissing;
  std::string cause;

  // The failure in English, for logs: "Path does not exist", "Failed to open folder: {cause}",
  // "Failed to open folder: no program to show folders is set up", "Failed to open folder:
  // xdg-open ended with status {cause}".
  [[nodiscard]] std::string message() const;

  friend bool operator==(const OpenFolderError&, const OpenFolderError&) = default;
};

// Shows the folder at `folder_path` in the desktop's file manager: starts `xdg-open` with the
// folder's absolute path as its one argument (never through a shell, so no part of the path is
// interpreted, and an absolute path cannot be taken for an option) and does not wait for it.
// Errors: kPathMissing when the path cannot be read (nothing is started), kCannotStart with the
// system's text when the program cannot be started. Blocks for a stat and the program's start;
// any thread.
[[nodiscard]] std::expected<void, OpenFolderError> open_in_explorer(std::string_view folder_path);

// How long `open_in_explorer_watched` watches `xdg-open` for an early failure.
inline constexpr std::chrono::milliseconds kExplorerWatch{1500};

// `open_in_explorer`, then the program watched for up to `kExplorerWatch`: when it ends in that
// time with a failure, kNoProgram (xdg-open's status 3, no method available) or kProgramFailed
// with the status. Still running then, or ended well: success. Blocks up to that long: call it
// off the UI thread.
[[nodiscard]] std::expected<void, OpenFolderError> open_in_explorer_watched(
    std::string_view folder_path);

}  // namespace tolvane::platform::process
