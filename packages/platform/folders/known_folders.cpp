/*
 * Finds per-user folders by trying an XDG variable first and a path below HOME second. Both
 * lookups go through `absolute_env`, so an unset, empty or relative value counts as absent.
 * Downloads differs: its setting is a line in a file, not an environment variable.
 */
#include "platform/folders/known_folders.hpp"

#include <cstdlib>
#include <fstream>
#include <string>

namespace tolvane::platform::folders {
namespace {

std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  std::filesystem::path path(value);
  // Relative values are invalid under the XDG rules and must be ignored.
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

// With HOME=/home/u and the variable unset, ".local/share" gives /home/u/.local/share.
std::optional<std::filesystem::path> xdg_or_home(const char* variable, std::string_view fallback) {
  if (auto path = absolute_env(variable)) return path;
  if (auto home = absolute_env("HOME")) return *home / fallback;
  return std::nullopt;
}

// Reads XDG_DOWNLOAD_DIR="$HOME/..." from user-dirs.dirs; only the forms the file format allows.
std::optional<std::filesystem::path> user_dirs_download() {
  auto config = xdg_or_home("XDG_CONFIG_HOME", ".config");
  auto home = absolute_env("HOME");
  if (!config) return std::nullopt;
  std::ifstream file(*config / "user-dirs.dirs");
  std::string line;
  constexpr std::string_view key = "XDG_DOWNLOAD_DIR=\"";
  // A file that could not be opened ends this loop at once, and `downloads` then falls back to
  // HOME.
  while (std::getline(file, line)) {
    if (!line.starts_with(key) || !line.ends_with('"')) continue;
    // Cuts off the key and the closing quote: XDG_DOWNLOAD_DIR="$HOME/dl" leaves $HOME/dl, which
    // becomes /home/u/dl below when HOME is /home/u.
    std::string value = line.substr(key.size(), line.size() - key.size() - 1);
    if (value.starts_with("$HOME")) {
      if (!home) return std::nullopt;
      value = home->string() + value.substr(5);
    }
    std::filesystem::path path(value);
    // A value that is not absolute is passed over, and a later line may still supply one.
    if (path.is_absolute()) return path;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> local_app_data() {
  return xdg_or_home("XDG_DATA_HOME", ".local/share");
}

std::optional<std::filesystem::path> roaming_app_data() {
  return xdg_or_home("XDG_CONFIG_HOME", ".config");
}

std::optional<std::filesystem::path> state_home() {
  return xdg_or_home("XDG_STATE_HOME", ".local/state");
}

std::optional<std::filesystem::path> downloads() {
  if (auto path = user_dirs_download()) return path;
  if (auto home = absolute_env("HOME")) return *home / "Downloads";
  return std::nullopt;
}

}  // namespace tolvane::platform::folders
