#pragma once

// What bookmarks and covers share: a page's bytes read for a picture, and the picture made and
// written into the thumbnail folder.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "core/services/reader_service.hpp"
#include "domain/vfs/shared_bytes.hpp"
#include "platform/runtime/task.hpp"

namespace tolvane::core::services::internal {

// The page's bytes through the reader service's page-bytes cache, shared with it rather than
// copied. Fails with "Failed to load image data" when they cannot be read, "Image data is empty"
// when there are none. A task.
[[nodiscard]] platform::runtime::Task<std::expected<domain::vfs::SharedBytes, std::string>>
read_page_bytes(const ReaderService& reader_service, std::string uri);

// On the blocking pool: `bytes` decoded, fitted within `size` x `size`, encoded as lossless WebP
// and written over `path` atomically, owner-only (a link at the path is replaced, never
// followed), without a flush to disk. Fails with "Failed to load image: {}", "Failed to encode
// thumbnail: {}", "spawn_blocking error: {}" or "Failed to write thumbnail: {}"; an older file
// then stays as it was. A task.
[[nodiscard]] platform::runtime::Task<std::expected<void, std::string>> write_page_thumbnail(
    domain::vfs::SharedBytes bytes, std::uint32_t size, std::filesystem::path path);

}  // namespace tolvane::core::services::internal
