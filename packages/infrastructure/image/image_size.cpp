#include "infrastructure/image/image_size.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <limits>

#include "infrastructure/image/internal/signatures.hpp"

namespace tolvane::infrastructure::image {
namespace {

using Bytes = std::span<const std::uint8_t>;
using internal::has_signature;

// Bounds-checked readers: none when the field does not lie wholly inside the bytes.
std::optional<std::uint32_t> be16(Bytes b, std::size_t at) {
  if (at > b.size() || b.size() - at < 2) return std::nullopt;
  return static_cast<std::uint32_t>(b[at] << 8 | b[at + 1]);
}
std::optional<std::uint32_t> le16(Bytes b, std::size_t at) {
  if (at > b.size() || b.size() - at < 2) return std::nullopt;
  return static_cast<std::uint32_t>(b[at + 1] << 8 | b[at]);
}
std::optional<std::uint32_t> le24(Bytes b, std::size_t at) {
  if (at > b.size() || b.size() - at < 3) return std::nullopt;
  return static_cast<std::uint32_t>(b[at + 2] << 16 | b[at + 1] << 8 | b[at]);
}
std::optional<std::uint32_t> be32(Bytes b, std::size_t at) {
  if (at > b.size() || b.size() - at < 4) return std::nullopt;
  return static_cast<std::uint32_t>(b[at]) << 24 | static_cast<std::uint32_t>(b[at + 1]) << 16 |
         static_cast<std::uint32_t>(b[at + 2]) << 8 | b[at + 3];
}
std::optional<std::uint32_t> le32(Bytes b, std::size_t at) {
  if (at > b.size() || b.size() - at < 4) return std::nullopt;
  return static_cast<std::uint32_t>(b[at + 3]) << 24 | static_cast<std::uint32_t>(b[at + 2]) << 16 |
         static_cast<std::uint32_t>(b[at + 1]) << 8 | b[at];
}

std::optional<ImageSize> sized(std::optional<std::uint32_t> width,
                               std::optional<std::uint32_t> height) {
  if (!width || !height || *width == 0 || *height == 0) return std::nullopt;
  return ImageSize{*width, *height};
}

// JPEG: markers.
constexpr std::uint8_t kMarkerPrefix = 0xFF;
constexpr std::uint8_t kStartOfScan = 0xDA;
constexpr std::uint8_t kEndOfImage = 0xD9;
constexpr std::uint8_t kTemporary = 0x01;

bool is_start_of_frame(std::uint8_t marker) {
  // SOF0 to SOF15 except DHT (C4), JPG (C8) and DAC (CC).
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}
bool is_standalone(std::uint8_t marker) {
  return marker == kTemporary || (marker >= 0xD0 && marker <= 0xD8);  // TEM, RSTn, SOI
}

std::optional<ImageSize> jpeg_size(Bytes b) {
  std::size_t pos = 2;  // after SOI
  for (;;) {
    if (pos >= b.size() || b[pos] != kMarkerPrefix) return std::nullopt;
    while (pos < b.size() && b[pos] == kMarkerPrefix) ++pos;  // fill bytes
    if (pos >= b.size()) return std::nullopt;
    const std::uint8_t marker = b[pos++];
    if (is_standalone(marker)) continue;
    if (marker == kStartOfScan || marker == kEndOfImage || marker == 0x00) return std::nullopt;
    const auto length = be16(b, pos);
    if (!length || *length < 2) return std::nullopt;
    if (is_start_of_frame(marker)) {
      // Length, precision, then height and width.
      if (*length < 7) return std::nullopt;
      const auto height = be16(b, pos + 3);
      const auto width = be16(b, pos + 5);
      return sized(width, height);
    }
    pos += *length;
  }
}

// PNG: signature, then the IHDR chunk (length 13) with width and height.
constexpr std::array<std::uint8_t, 4> kIhdr{'I', 'H', 'D', 'R'};
constexpr std::uint32_t kIhdrLength = 13;
constexpr std::uint32_t kPngMaxSide = 0x7FFFFFFF;

std::optional<ImageSize> png_size(Bytes b) {
  if (be32(b, 8) != kIhdrLength || !has_signature(b, kIhdr, 12)) return std::nullopt;
  const auto width = be32(b, 16);
  const auto height = be32(b, 20);
  if (!width || !height || *width > kPngMaxSide || *height > kPngMaxSide) return std::nullopt;
  return sized(width, height);
}

// GIF: "GIF87a" or "GIF89a", then the logical screen's width and height.

std::optional<ImageSize> gif_size(Bytes b) {
  return sized(le16(b, 6), le16(b, 8));
}

// BMP: the file header (14 bytes), then a DIB header that starts with its own size.
constexpr std::size_t kBmpFileHeaderSize = 14;
constexpr std::uint32_t kBmpCoreHeaderSize = 12;  // 16-bit width and height
constexpr std::uint32_t kBmpInfoHeaderSize = 40;  // and every later, longer header

std::optional<ImageSize> bmp_size(Bytes b) {
  const auto header_size = le32(b, kBmpFileHeaderSize);
  if (!header_size) return std::nullopt;
  if (*header_size == kBmpCoreHeaderSize) {
    return sized(le16(b, kBmpFileHeaderSize + 4), le16(b, kBmpFileHeaderSize + 6));
  }
  if (*header_size < kBmpInfoHeaderSize) return std::nullopt;
  const auto width = le32(b, kBmpFileHeaderSize + 4);
  const auto height = le32(b, kBmpFileHeaderSize + 8);
  if (!width || !height) return std::nullopt;
  const auto signed_width = static_cast<std::int32_t>(*width);
  const auto signed_height = static_cast<std::int32_t>(*height);
  // A negative height stores the rows top-down.
  if (signed_width <= 0 || signed_height == std::numeric_limits<std::int32_t>::min()) {
    return std::nullopt;
  }
  const auto rows = static_cast<std::uint32_t>(signed_height < 0 ? -signed_height : signed_height);
  return sized(*width, rows);
}

// TIFF: byte order, 42, the offset of IFD0; its entries are 12 bytes (tag, type, count, value).
constexpr std::uint32_t kTagImageWidth = 256;
constexpr std::uint32_t kTagImageLength = 257;
constexpr std::uint32_t kTypeShort = 3;
constexpr std::uint32_t kTypeLong = 4;
constexpr std::size_t kIfdEntrySize = 12;

std::optional<ImageSize> tiff_size(Bytes b, bool big_endian) {
  const auto u16 = [&](std::size_t at) { return big_endian ? be16(b, at) : le16(b, at); };
  const auto u32 = [&](std::size_t at) { return big_endian ? be32(b, at) : le32(b, at); };
  const auto ifd = u32(4);
  if (!ifd) return std::nullopt;
  const auto count = u16(*ifd);
  if (!count) return std::nullopt;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  for (std::uint32_t i = 0; i < *count; ++i) {
    const std::size_t entry = std::size_t{*ifd} + 2 + i * kIfdEntrySize;
    const auto tag = u16(entry);
    const auto type = u16(entry + 2);
    const auto values = u32(entry + 4);
    if (!tag || !type || !values || entry + kIfdEntrySize > b.size()) return std::nullopt;
    if (*tag != kTagImageWidth && *tag != kTagImageLength) continue;
    if (*values < 1) return std::nullopt;
    // One SHORT or LONG fits in the entry's value field (a SHORT in its first two bytes).
    std::optional<std::uint32_t> value;
    if (*type == kTypeShort) {
      value = u16(entry + 8);
    } else if (*type == kTypeLong) {
      value = u32(entry + 8);
    } else {
      return std::nullopt;
    }
    (*tag == kTagImageWidth ? width : height) = value;
    if (width && height) return sized(width, height);
  }
  return std::nullopt;
}

// WebP: "RIFF", size, "WEBP", then the first chunk: "VP8 ", "VP8L" or "VP8X".
constexpr std::array<std::uint8_t, 4> kVp8{'V', 'P', '8', ' '};
constexpr std::array<std::uint8_t, 4> kVp8l{'V', 'P', '8', 'L'};
constexpr std::array<std::uint8_t, 4> kVp8x{'V', 'P', '8', 'X'};
constexpr std::array<std::uint8_t, 3> kVp8StartCode{0x9D, 0x01, 0x2A};
constexpr std::uint8_t kVp8lSignature = 0x2F;
constexpr std::size_t kChunkData = 20;  // first chunk's data: 12 bytes of RIFF header, 8 of chunk
constexpr std::uint32_t kVp8SideMask = 0x3FFF;

std::optional<ImageSize> webp_size(Bytes b) {
  if (has_signature(b, kVp8, 12)) {
    // A 3-byte frame tag, the start code, then 14-bit width and height with 2 scale bits.
    if (!has_signature(b, kVp8StartCode, kChunkData + 3)) return std::nullopt;
    const auto width = le16(b, kChunkData + 6);
    const auto height = le16(b, kChunkData + 8);
    if (!width || !height) return std::nullopt;
    return sized(*width & kVp8SideMask, *height & kVp8SideMask);
  }
  if (has_signature(b, kVp8l, 12)) {
    // The signature byte, then width - 1 and height - 1 in 14 bits each.
    if (kChunkData >= b.size() || b[kChunkData] != kVp8lSignature) return std::nullopt;
    const auto bits = le32(b, kChunkData + 1);
    if (!bits) return std::nullopt;
    return sized((*bits & kVp8SideMask) + 1, (*bits >> 14 & kVp8SideMask) + 1);
  }
  if (has_signature(b, kVp8x, 12)) {
    // Flags and reserved bits (4 bytes), then canvas width - 1 and height - 1 in 24 bits each.
    const auto width = le24(b, kChunkData + 4);
    const auto height = le24(b, kChunkData + 7);
    if (!width || !height) return std::nullopt;
    return sized(*width + 1, *height + 1);
  }
  return std::nullopt;
}

}  // namespace

std::optional<ImageSize> read_image_size(std::span<const std::uint8_t> head) noexcept {
  const auto kind = internal::image_kind(head);
  if (!kind) return std::nullopt;
  switch (*kind) {
    case internal::ImageKind::kJpeg:
      return jpeg_size(head);
    case internal::ImageKind::kPng:
      return png_size(head);
    case internal::ImageKind::kGif:
      return gif_size(head);
    case internal::ImageKind::kBmp:
      return bmp_size(head);
    case internal::ImageKind::kTiffLittle:
      return tiff_size(head, false);
    case internal::ImageKind::kTiffBig:
      return tiff_size(head, true);
    // BigTIFF's 64-bit directory is not read here: such a page lays out at the default aspect.
    case internal::ImageKind::kBigTiffLittle:
    case internal::ImageKind::kBigTiffBig:
      return std::nullopt;
    case internal::ImageKind::kWebp:
      return webp_size(head);
  }
  return std::nullopt;
}

}  // namespace tolvane::infrastructure::image
