#pragma once

// The shared, immutable byte buffer behind a `VfsFile` byte buffer and the sources made from it.

#include <cstdint>
#include <expected>
#include <memory>
#include <vector>

#include "domain/vfs/io_error.hpp"

namespace tolvane::domain::vfs {

using SharedBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

// A copy of bytes `start` to `end` of `bytes` (null: no bytes). A start after the end fails with
// InvalidInput; an end beyond the buffer with UnexpectedEof "range read beyond byte buffer
// bounds".
[[nodiscard]] std::expected<std::vector<std::uint8_t>, IoError> read_shared_bytes_range(
    const SharedBytes& bytes, std::uint64_t start, std::uint64_t end);

}  // namespace tolvane::domain::vfs
