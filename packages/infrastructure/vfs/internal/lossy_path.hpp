#pragma once

// Finding the file behind a local URI whose path was made from names that are not UTF-8.
// Listings show such names with U+FFFD in place of the bytes they cannot show, so the URI's
// path does not exist as written; the file it came from is found by comparing the shown form
// of each folder's entries.

#include <expected>
#include <string>

#include "domain/vfs/vfs_error.hpp"

namespace tolvane::infrastructure::vfs::internal {

// The file-system path that `uri_path` (the path of a local URI) stands for: `uri_path` itself
// when it holds no U+FFFD. Otherwise each part that holds U+FFFD is replaced by the one entry of
// its folder whose name, shown as UTF-8, equals it.
// A part that no entry matches leaves `uri_path` unchanged, so the caller's own call reports
// what is missing. Two entries that match fail with an I/O error naming the folder, never
// picking one of them. Blocking (reads folders); any thread.
[[nodiscard]] std::expected<std::string, domain::vfs::VfsError> resolve_lossy_path(
    const std::string& uri_path);

}  // namespace tolvane::infrastructure::vfs::internal
