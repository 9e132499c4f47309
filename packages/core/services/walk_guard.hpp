#pragma once

// `WalkGuard`: what keeps a walk through folders and containers finite. The walk asks it before
// listing each location. It refuses a location entered before, known by its URI text and, for a
// local folder, by its device and inode (a symlink loop names one folder by a new text at every
// level), and a location inside more than `kMaxContainerDepth` containers (an archive that holds
// a copy of itself would otherwise be read forever), with one warn line per walk. Sane trees are
// never refused.
//
// One guard per walk, used by that walk's task alone (it has no lock). Logs under the target it
// was given, URIs redacted.

#include <sys/types.h>

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "domain/vfs/vfs_uri.hpp"
#include "platform/runtime/task.hpp"

namespace tolvane::core::services {

// How many containers `uri` lies in: 0 for a local file or folder, 1 for a container's root or
// a member of it, 2 for a container stored inside another, and so on.
[[nodiscard]] std::size_t container_depth(const domain::vfs::VfsUri& uri);

class WalkGuard {
 public:
  static constexpr std::size_t kMaxContainerDepth = 8;

  explicit WalkGuard(std::string_view log_target) : log_target_(log_target) {}

  // Whether the walk should list `location`, which then counts as entered. The identity of a
  // local folder is read on the runtime's blocking pool; a location whose identity cannot be
  // read is known by its text alone. A task.
  [[nodiscard]] platform::runtime::Task<bool> enter(domain::vfs::VfsUri location);

 private:
  std::string log_target_;
  std::unordered_set<std::string> texts_;
  std::set<std::pair<dev_t, ino_t>> local_folders_;
  bool depth_warned_ = false;
};

}  // namespace tolvane::core::services
