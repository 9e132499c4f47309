#pragma once

// Width and height of an image from the first bytes of its file, without decoding it: a page
// layout reads only the first 8192 bytes of every page. JPEG (the first frame header found by
// walking the segments, so an EXIF thumbnail's is never taken), PNG, GIF, BMP, classic TIFF
// (either byte order; BigTIFF gives none) and WebP (lossy, lossless and extended).
//
// Every length is checked before it is used and nothing outside `head` is read: a truncated or
// malformed header, a size that lies past the end of `head`, and a side of 0 all give none. Pure;
// callable from any thread; allocates nothing.

#include <cstdint>
#include <optional>
#include <span>

namespace tolvane::infrastructure::image {

struct ImageSize {
  std::uint32_t width;
  std::uint32_t height;

  friend bool operator==(const ImageSize&, const ImageSize&) = default;
};

[[nodiscard]] std::optional<ImageSize> read_image_size(std::span<const std::uint8_t> head) noexcept;

}  // namespace tolvane::infrastructure::image
