#include "core/services/internal/page_thumbnail.hpp"

#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "infrastructure/image/thumbnail.hpp"
#include "platform/files/atomic_replace.hpp"
#include "platform/runtime/runtime.hpp"

namespace tolvane::core::services::internal {

using platform::runtime::Task;

Task<std::expected<domain::vfs::SharedBytes, std::string>> read_page_bytes(
    const ReaderService& reader_service, std::string uri) {
  // The read of `read_image_bytes` without its copy: the bytes are only read from here on.
  std::optional<domain::vfs::SharedBytes> bytes =
      co_await reader_service.load_image_data(std::move(uri));
  if (!bytes || !*bytes) co_return std::unexpected(std::string("Failed to load image data"));
  if ((*bytes)->empty()) co_return std::unexpected(std::string("Image data is empty"));
  co_return std::move(*bytes);
}

Task<std::expected<void, std::string>> write_page_thumbnail(domain::vfs::SharedBytes bytes,
                                                            std::uint32_t size,
                                                            std::filesystem::path path) {
  // One job for both steps: the picture is small, a second hop to the pool would cost more.
  auto job = [bytes = std::move(bytes), size,
              path = std::move(path)]() -> std::expected<void, std::string> {
    auto webp = infrastructure::image::make_thumbnail_from_bytes(*bytes, size, size);
    if (!webp) return std::unexpected(std::move(webp.error()));
    // Not flushed to disk: the rename alone keeps a partial picture from ever showing, and a
    // picture a crash loses is only drawn as a plain box; the flush doubled its write's cost.
    auto written = platform::files::replace_file_atomically(
        path, std::string_view(reinterpret_cast<const char*>(webp->data()), webp->size()),
        platform::files::ReplacedFileMode::OwnerOnly, platform::files::ReplacedFileFlush::None);
    if (!written) return std::unexpected(fmt::format("Failed to write thumbnail: {}", written.error()));
    return {};
  };
  auto done = co_await platform::runtime::spawn_blocking(std::move(job));
  if (!done) co_return std::unexpected(fmt::format("spawn_blocking error: {}", done.error().message));
  co_return std::move(*done);
}

}  // namespace tolvane::core::services::internal
