#pragma once

// Creating the program's own folders, also below a folder that every user can write to (the
// temporary folder), where anyone could have made a folder of the same name first.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

namespace tolvane::platform::folders {

// The text of a folder found to belong to another user.
inline constexpr std::string_view kForeignFolderText = "the folder belongs to another user";

// Creates `path` and its missing parents, new folders with mode 0700. The last `private_levels`
// folders of `path` must then be real folders (not links) owned by this user, and their modes
// are narrowed to 0700. Fails with the system's message (ENOTDIR's when a file stands in the
// way) or with kForeignFolderText. Blocks on the file system; any thread.
[[nodiscard]] std::expected<void, std::string> create_folders(const std::filesystem::path& path,
                                                              std::size_t private_levels = 0);

}  // namespace tolvane::platform::folders
