#pragma once

// A range of an archive's source as a ZIP reader's result: the source's I/O error becomes `Io`.

#include <cstdint>
#include <expected>
#include <utility>
#include <vector>

#include "domain/vfs/range_source.hpp"
#include "domain/vfs/vfs_error.hpp"

namespace tolvane::infrastructure::vfs::internal {

// Bytes `start`..`end` of `source`; shorter when the source ends first. Blocks.
[[nodiscard]] inline std::expected<std::vector<std::uint8_t>, domain::vfs::VfsError> read_range(
    const domain::vfs::RangeSource& source, std::uint64_t start, std::uint64_t end) {
  auto bytes = source.read_range(start, end);
  if (!bytes) return std::unexpected(domain::vfs::VfsError::io(std::move(bytes.error())));
  return std::move(*bytes);
}

}  // namespace tolvane::infrastructure::vfs::internal
