#pragma once

// Deleting a comic of a local folder source from disk, then its library row: the library's
// "Delete Comic" card action. The comic's path is its source's folder joined with its relative
// path; only a path inside that folder is ever removed, and no link is followed: a comic that is
// a link loses the link, a link inside a comic folder goes and its target stays.
//
// Blocking (file system and database): run it on the blocking pool. Any thread.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include "persistence/repositories/comic_repository.hpp"
#include "persistence/repositories/source_repository.hpp"

namespace tolvane::core::services {

// What a path is, without following a link at its end; the system's error when it cannot say.
using PathLookUp = std::function<std::expected<std::filesystem::file_type, std::error_code>(
    const std::filesystem::path& path)>;

// `lstat` of the path.
[[nodiscard]] std::expected<std::filesystem::file_type, std::error_code> look_up_without_following(
    const std::filesystem::path& path);

// Removes the comic's folder with everything in it, or its file or link, then its row
// (`ComicRepository::delete_comic`, whose error is the result). A path that is already gone
// (or under something that is no longer a folder) only loses its row. "Comic not found",
// "Source not found", or "Failed to delete comic files: {}" with the row kept: when the source is
// not a local folder, when the relative path is empty or names the source folder itself, is
// absolute or has a ".." part, when the path cannot be looked at for another reason than its
// absence, or when the removal fails (a folder may then be left partly emptied). The thumbnail
// file stays.
[[nodiscard]] std::expected<void, std::string> delete_comic_files(
    const persistence::repositories::ComicRepository& comic_repo,
    const persistence::repositories::SourceRepository& source_repo, const std::string& comic_id,
    const PathLookUp& look_up = look_up_without_following);

}  // namespace tolvane::core::services
