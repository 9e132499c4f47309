#pragma once

// Replacing a whole file so that every reader, in this process or another, sees either the old
// file or the complete new one. The one place for it: settings, secrets and any file that is
// written whole go through here.

#include <chrono>
#include <cstddef>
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
  // 0666 less the umask whatever was there before. A symbolic link at the path is replaced,
  // never followed.
  Fresh,
};

// Whether the new file and its folder are flushed to disk before the call returns. Without it a
// crash may lose the new file (readers still never see a partial one); for many files written
// in a row, where a flush each would cost more than the work.
enum class ReplacedFileFlush {
  ToDisk,
  None,
};

// Writes `contents` to a temporary file of a unique name in the same folder (created
// exclusively, so concurrent savers never share one), flushes it to disk, renames it over the
// file and flushes the folder (both flushes only as `flush` says). The folder must exist. On
// failure the temporary file is removed, the old file is untouched and the error is the system's
// text. Blocking; any thread.
[[nodiscard]] std::expected<void, std::string> replace_file_atomically(
    const std::filesystem::path& path, std::string_view contents,
    ReplacedFileMode mode = ReplacedFileMode::KeepExisting,
    ReplacedFileFlush flush = ReplacedFileFlush::ToDisk);

// Removes what `replace_file_atomically` left in `folder` when its process was killed while
// writing: the temporary files of its naming that are regular files (not links) owned by this
// user, last written more than `older_than` ago (zero: whatever their age; a writer still at
// work is then the caller's to rule out). Entries that cannot be examined, and a folder that
// cannot be read, are left alone. Gives how many files were removed. Blocks on the folder.
std::size_t remove_left_temporary_files(const std::filesystem::path& folder,
                                        std::chrono::seconds older_than);

}  // namespace tolvane::platform::files
