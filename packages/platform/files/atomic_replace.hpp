#pragma once

// Replacing a whole file so that every reader, in this process or another, sees either the old
// file or the complete new one. The one place for it: settings, secrets and any file that is
// written whole go through here.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tolvane::platform::files {

// Who may read the new file, and what a symbolic link at the path means.
enum class ReplacedFileMode {
  // The old file's permission bits; a new file gets 0666 less the umask. A symbolic link at the
  // path is kept and the file it names is replaced.
  KeepExisting,
  // Mode 0600 whatever was there before. A symbolic link at the path is replaced, never
  // followed, so the contents cannot land anywhere else.
  OwnerOnly,
};

// Writes `contents` to a temporary file of a unique name in the same folder (created
// exclusively, so concurrent savers never share one), flushes it to disk, renames it over the
// file and flushes the folder. The folder must exist. On failure the temporary file is removed,
// the old file is untouched and the error is the system's text. Blocking; any thread.
[[nodiscard]] std::expected<void, std::string> replace_file_atomically(
    const std::filesystem::path& path, std::string_view contents,
    ReplacedFileMode mode = ReplacedFileMode::KeepExisting);

}  // namespace tolvane::platform::files
