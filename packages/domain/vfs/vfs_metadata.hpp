#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace tolvane::domain::vfs {

// Size, modification time and folder flag of one location.
struct VfsMetadata {
  // Length in bytes.
  std::uint64_t size = 0;
  // Last modification; absent where the storage gives none.
  std::optional<std::chrono::system_clock::time_point> modified;
  // The location is a folder or folder-like (an archive root, a folder inside an archive).
  bool is_dir = false;

  friend bool operator==(const VfsMetadata&, const VfsMetadata&) = default;
};

}  // namespace tolvane::domain::vfs
