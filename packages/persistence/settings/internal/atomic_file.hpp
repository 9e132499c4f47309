#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tolvane::persistence::settings::internal {

// Replaces the file at `path` with `contents` so that the file is at any moment either the old
// one or the complete new one: the text goes to "<path>.tmp" in the same folder, is flushed to
// disk and renamed over `path`. When `path` is a symbolic link, its target is replaced and the
// link kept. The folder must exist. On failure the temporary file is removed, the old file is
// untouched and the error is the system's text. Blocking.
[[nodiscard]] std::expected<void, std::string> replace_file_atomically(
    const std::filesystem::path& path, std::string_view contents);

}  // namespace tolvane::persistence::settings::internal
