/*
 * Decides, location by location, whether a walk may go on: first by URI text, then by container
 * nesting, then by device and inode. The order puts the blocking stat last, so it runs only for
 * local locations that passed both other checks.
 */
#include "core/services/walk_guard.hpp"

#include <sys/stat.h>

#include <optional>

#include "domain/vfs/container_kind.hpp"
#include "platform/logging/log.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/text/path_text.hpp"

namespace tolvane::core::services {

namespace {

using domain::vfs::VfsUri;
using FolderIdentity = std::pair<dev_t, ino_t>;

constexpr std::string_view kLocalScheme = "local";

std::optional<FolderIdentity> folder_identity(const std::string& path) {
  struct stat info {};
  // Followed: a link to a folder is that folder.
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FolderIdentity{info.st_dev, info.st_ino};
}

}  // namespace

// A member of an archive that lies in another archive yields the inner archive's file, then the
// outer's, then none: depth 2.
std::size_t container_depth(const VfsUri& uri) {
  std::size_t depth = 0;
  std::optional<VfsUri> file = domain::vfs::container_file(uri);
  while (file) {
    ++depth;
    file = domain::vfs::container_file(*file);
  }
  return depth;
}

platform::runtime::Task<bool> WalkGuard::enter(VfsUri location) {
  // The text is stored before the depth check, so a location refused as too deep is refused here
  // when asked again.
  if (!texts_.insert(location.to_string()).second) co_return false;
  // Depth 8 still passes; 9 is the first refused.
  if (container_depth(location) > kMaxContainerDepth) {
    if (!depth_warned_) {
      depth_warned_ = true;
      platform::logging::log_warn(log_target_,
                                  "containers nested more than {} deep are not entered: {}",
                                  kMaxContainerDepth, location.redacted());
    }
    co_return false;
  }
  if (location.scheme != kLocalScheme) co_return true;
  auto stat_job = [path = platform::text::path_bytes(location.path)] {
    return folder_identity(path);
  };
  auto identity = co_await platform::runtime::spawn_blocking(std::move(stat_job));
  // The outer optional is the blocking call's own, the inner one is empty when stat failed.
  if (!identity || !*identity) co_return true;
  co_return local_folders_.insert(**identity).second;
}

}  // namespace tolvane::core::services
