#pragma once

// The headers of a BMP file: the 14-byte file header (pixel offset at 10), then a core header
// (12 bytes: 16-bit sides, bits per pixel at 24) or an info header (40 bytes or more: 32-bit
// signed sides, bits per pixel at 28, compression at 30, colours used at 46).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>

namespace tolvane::infrastructure::image::internal {

inline constexpr std::size_t kBmpFileHeaderSize = 14;
inline constexpr std::uint32_t kBmpCoreHeaderSize = 12;
inline constexpr std::uint32_t kBmpInfoHeaderSize = 40;
inline constexpr std::uint32_t kBmpUncompressed = 0;
inline constexpr std::uint32_t kBmpRle8 = 1;
inline constexpr std::uint32_t kBmpRle4 = 2;
inline constexpr std::uint32_t kBmpBitfields = 3;
inline constexpr std::uint32_t kBmpAlphaBitfields = 6;

struct BmpHeader {
  std::uint32_t header_size = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // A negative height: the first stored row is the top one.
  bool top_down = false;
  std::uint32_t bits_per_pixel = 0;
  std::uint32_t compression = kBmpUncompressed;
  std::uint32_t colours_used = 0;
  std::uint32_t pixel_offset = 0;
};

// None when the bytes are too short for the header they announce.
[[nodiscard]] inline std::optional<BmpHeader> read_bmp_header(std::span<const std::uint8_t> b) {
  const auto le16 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(b[at] | b[at + 1] << 8);
  };
  const auto le32 = [&](std::size_t at) { return le16(at) | le16(at + 2) << 16; };
  if (b.size() < kBmpFileHeaderSize + 4) return std::nullopt;
  BmpHeader header;
  header.pixel_offset = le32(10);
  header.header_size = le32(kBmpFileHeaderSize);
  if (header.header_size == kBmpCoreHeaderSize && b.size() >= 26) {
    header.width = le16(18);
    header.height = le16(20);
    header.bits_per_pixel = le16(24);
    return header;
  }
  if (header.header_size < kBmpInfoHeaderSize || b.size() < kBmpFileHeaderSize + 36) {
    return std::nullopt;
  }
  const auto width = static_cast<std::int32_t>(le32(18));
  const auto height = static_cast<std::int32_t>(le32(22));
  header.width = static_cast<std::uint32_t>(std::abs(std::int64_t{width}));
  header.height = static_cast<std::uint32_t>(std::abs(std::int64_t{height}));
  header.top_down = height < 0;
  header.bits_per_pixel = le16(28);
  header.compression = le32(30);
  header.colours_used = le32(46);
  return header;
}

}  // namespace tolvane::infrastructure::image::internal
