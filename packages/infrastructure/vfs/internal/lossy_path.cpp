#include "infrastructure/vfs/internal/lossy_path.hpp"

#include <dirent.h>

#include <memory>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "platform/text/utf8.hpp"

namespace tolvane::infrastructure::vfs::internal {
namespace {

using domain::vfs::IoError;
using domain::vfs::VfsError;
using platform::text::kReplacementCharacter;
using platform::text::to_utf8_lossy;

std::string joined(const std::string& folder, std::string_view name) {
  if (folder.empty()) return std::string(name);
  if (folder.ends_with('/')) return fmt::format("{}{}", folder, name);
  return fmt::format("{}/{}", folder, name);
}

// The name of the one entry of `folder` shown as `shown` (a name that is `shown` itself
// included); none when no entry is, or the folder cannot be read.
std::expected<std::optional<std::string>, VfsError> entry_shown_as(const std::string& folder,
                                                                   std::string_view shown) {
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) return std::nullopt;
  const std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, &::closedir);
  std::optional<std::string> found;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name(entry->d_name);
    if (name != shown && to_utf8_lossy(name) != shown) continue;
    if (found) {
      return std::unexpected(VfsError::io(IoError::other(fmt::format(
          "{} holds several entries shown as {}; rename them to tell them apart",
          to_utf8_lossy(folder.empty() ? "." : folder), shown))));
    }
    found.emplace(name);
  }
  return found;
}

}  // namespace

std::expected<std::string, VfsError> resolve_lossy_path(const std::string& uri_path) {
  if (uri_path.find(kReplacementCharacter) == std::string::npos) return uri_path;
  std::string resolved = uri_path.starts_with('/') ? "/" : "";
  std::string_view rest(uri_path);
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part.empty()) continue;
    if (part.find(kReplacementCharacter) == std::string_view::npos) {
      resolved = joined(resolved, part);
      continue;
    }
    // Also when the name exists as written: another entry shown the same way would make the
    // listed URI ambiguous.
    auto entry = entry_shown_as(resolved, part);
    if (!entry) return std::unexpected(std::move(entry.error()));
    if (!*entry) return uri_path;
    resolved = joined(resolved, **entry);
  }
  return resolved;
}

}  // namespace tolvane::infrastructure::vfs::internal
