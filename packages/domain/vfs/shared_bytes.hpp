#pragma once

// The shared, immutable byte buffer behind a `VfsFile` byte buffer and the sources made from it.

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <vector>

#include "domain/vfs/io_error.hpp"

namespace tolvane::domain::vfs {

using SharedBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

// A copy of bytes `start` to `end` of `bytes` (null: no bytes). A start after the end fails with
// InvalidInput; an end beyond the buffer with UnexpectedEof "range read beyond byte buffer
// bounds".
[[nodiscard]] std::expected<std::vector<std::uint8_t>, IoError> read_shared_bytes_range(
    const SharedBytes& bytes, std::uint64_t start, std::uint64_t end);

// Copies `out.size()` bytes from `start` on into `out`, failing as `read_shared_bytes_range`.
[[nodiscard]] std::expected<void, IoError> copy_shared_bytes_range(const SharedBytes& bytes,
                                                                   std::uint64_t start,
                                                                   std::span<std::uint8_t> out);

}  // namespace tolvane::domain::vfs
