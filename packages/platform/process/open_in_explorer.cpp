#include "platform/process/open_in_explorer.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "platform/process/spawn.hpp"

namespace tolvane::platform::process {

std::expected<void, std::string> open_in_explorer(std::string_view folder_path) {
  const std::string path(folder_path);
  struct stat info {};
  if (path.find('\0') != std::string::npos || ::stat(path.c_str(), &info) != 0) {
    return std::unexpected("Path does not exist");
  }
  std::error_code error;
  // Absolute, so that the one argument starts with '/' and no program can read it as an option.
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error) return std::unexpected(fmt::format("Failed to open folder: {}", error.message()));
  auto started = spawn("xdg-open", {absolute.string()});
  if (!started) {
    return std::unexpected(fmt::format("Failed to open folder: {}", started.error().message()));
  }
  return {};
}

}  // namespace tolvane::platform::process
