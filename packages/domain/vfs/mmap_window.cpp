/*
 * Clamps a window to its shared map and copies bytes out of it. `read_range` checks the bounds,
 * allocates and then hands the copying to `copy_range`, which turns window offsets into map
 * offsets.
 */
#include "domain/vfs/mmap_window.hpp"

#include <algorithm>

#include "domain/vfs/byte_range.hpp"

namespace tolvane::domain::vfs {

MmapWindow::MmapWindow(std::shared_ptr<const platform::mmap::MemoryMap> map, std::uint64_t start,
                       std::uint64_t end)
    : map_(std::move(map)) {
  const std::uint64_t map_len = map_ ? map_->size() : 0;
  // The end is cut first because the start is cut to the result: on a map of 100 bytes, 150 to 200
  // becomes the empty window 100 to 100.
  end_ = std::min(end, map_len);
  start_ = std::min(start, end_);
}

std::expected<std::vector<std::uint8_t>, IoError> MmapWindow::read_range(std::uint64_t start,
                                                                         std::uint64_t end) const {
  // Must come before the subtraction that sizes the buffer, which would wrap for a start after the
  // end.
  if (auto order = check_range_order(start, end); !order) return std::unexpected(order.error());
  if (end > len()) return std::unexpected(IoError::unexpected_eof("range read beyond mmap bounds"));
  std::vector<std::uint8_t> bytes(end - start);
  if (auto copied = copy_range(start, bytes); !copied) return std::unexpected(copied.error());
  return bytes;
}

std::expected<void, IoError> MmapWindow::copy_range(std::uint64_t start,
                                                    std::span<std::uint8_t> out) const {
  // A plain sum could wrap round to a small number and pass this check.
  if (saturating_add(start, out.size()) > len()) {
    return std::unexpected(IoError::unexpected_eof("range read beyond mmap bounds"));
  }
  // The empty test comes first because `map_` may be null; such a window has length 0, so only an
  // empty `out` gets this far.
  if (!out.empty() && !map_->copy_to(start_ + start, out)) {
    return std::unexpected(IoError::unexpected_eof("mapped file was truncated while being read"));
  }
  return {};
}

}  // namespace tolvane::domain::vfs
