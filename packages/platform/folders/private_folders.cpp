/*
 * Builds a folder path one level at a time from the top. The innermost levels are checked for
 * type, owner and mode as soon as they exist, so nothing is created below one that fails.
 */
#include "platform/folders/private_folders.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

namespace tolvane::platform::folders {
namespace {

constexpr mode_t kFolderMode = 0700;

std::string system_message(int error) {
  return std::generic_category().message(error);
}

std::expected<void, std::string> check_private_folder(const std::filesystem::path& path) {
  struct stat info {};
  // lstat looks at the entry itself, so a link to a folder is refused as ENOTDIR.
  if (::lstat(path.c_str(), &info) != 0) return std::unexpected(system_message(errno));
  if (!S_ISDIR(info.st_mode)) return std::unexpected(system_message(ENOTDIR));
  if (info.st_uid != ::geteuid()) return std::unexpected(std::string(kForeignFolderText));
  // Mode 0755 has group and other bits (055) and is narrowed; 0700 has none and skips the chmod.
  if ((info.st_mode & 077) != 0 && ::chmod(path.c_str(), kFolderMode) != 0) {
    return std::unexpected(system_message(errno));
  }
  return {};
}

}  // namespace

std::expected<void, std::string> create_folders(const std::filesystem::path& path,
                                                std::size_t private_levels) {
  std::vector<std::filesystem::path> parts;
  for (const auto& part : path.lexically_normal()) {
    // A trailing slash yields an empty last part, which would otherwise count as a level.
    if (!part.empty()) parts.push_back(part);
  }
  std::filesystem::path current;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    current /= parts[i];
    if (::mkdir(current.c_str(), kFolderMode) != 0 && errno != EEXIST) {
      return std::unexpected(system_message(errno));
    }
    // /tmp/tolvane has the parts "/", "tmp" and "tolvane"; with one private level only index 2 is
    // checked, as 2 + 1 >= 3.
    if (i + private_levels >= parts.size()) {
      auto checked = check_private_folder(current);
      if (!checked) return checked;
    }
  }
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::unexpected(system_message(errno));
  if (!S_ISDIR(info.st_mode)) return std::unexpected(system_message(ENOTDIR));
  return {};
}

}  // namespace tolvane::platform::folders
