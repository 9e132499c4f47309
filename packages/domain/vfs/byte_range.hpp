#pragma once

// Range checks shared by every byte source: a range is `start` inclusive to `end` exclusive;
// a start after the end is refused with an error on every source, and offsets saturate instead
// of wrapping.

#include <cstdint>
#include <expected>
#include <limits>

#include "domain/vfs/io_error.hpp"

namespace tolvane::domain::vfs {

// a + b, or the largest 64-bit value when the sum would wrap.
[[nodiscard]] constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
  return b > std::numeric_limits<std::uint64_t>::max() - a
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

// InvalidInput "invalid byte range {start}..{end}: start after end" when start > end.
[[nodiscard]] std::expected<void, IoError> check_range_order(std::uint64_t start,
                                                             std::uint64_t end);

}  // namespace tolvane::domain::vfs
