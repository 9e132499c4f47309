#pragma once

// A window (`start` to `end` byte offsets) on a shared, read-only memory map: the bytes of a
// mapped `VfsFile` and of the sources made from it. Copying a window shares the map; the map
// stays mapped while any window on it exists.

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <vector>

#include "domain/vfs/io_error.hpp"
#include "platform/mmap/memory_map.hpp"

namespace tolvane::domain::vfs {

class MmapWindow {
 public:
  // Keeps start <= end <= the map's length: `end` is cut to the map's length and `start` to
  // `end`, so a window can never reach outside its map. A null map is an empty window.
  MmapWindow(std::shared_ptr<const platform::mmap::MemoryMap> map, std::uint64_t start,
             std::uint64_t end);

  [[nodiscard]] const std::shared_ptr<const platform::mmap::MemoryMap>& map() const noexcept {
    return map_;
  }
  [[nodiscard]] std::uint64_t start() const noexcept { return start_; }
  [[nodiscard]] std::uint64_t end() const noexcept { return end_; }
  [[nodiscard]] std::uint64_t len() const noexcept { return end_ - start_; }

  // A copy of window bytes `start` to `end` (window offsets). A start after the end fails with
  // InvalidInput; an end beyond the window with UnexpectedEof "range read beyond mmap bounds";
  // bytes that another program truncated away from the mapped file with UnexpectedEof "mapped
  // file was truncated while being read".
  [[nodiscard]] std::expected<std::vector<std::uint8_t>, IoError> read_range(
      std::uint64_t start, std::uint64_t end) const;

  // Copies `out.size()` window bytes from `start` on into `out`, failing as `read_range`.
  [[nodiscard]] std::expected<void, IoError> copy_range(std::uint64_t start,
                                                        std::span<std::uint8_t> out) const;

 private:
  std::shared_ptr<const platform::mmap::MemoryMap> map_;
  std::uint64_t start_;
  std::uint64_t end_;
};

}  // namespace tolvane::domain::vfs
