// BMP and the formats no other library here reads (TGA, PSD, HDR, PNM, PIC) through stb_image,
// whose failure reason is kept per thread.

#include <stb_image.h>

#include <climits>
#include <cstdlib>
#include <optional>

#include <fmt/format.h>

#include "infrastructure/image/internal/pixel_buffer.hpp"
#include "infrastructure/image/internal/raster_decoders.hpp"

namespace tolvane::infrastructure::image::internal {
namespace {

PixelFormat format_of(int channels) {
  switch (channels) {
    case 1:
      return PixelFormat::kGray;
    case 2:
      return PixelFormat::kGrayAlpha;
    case 3:
      return PixelFormat::kRgb;
    default:
      return PixelFormat::kRgba;
  }
}

std::uint32_t le16(Bytes b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at] | b[at + 1] << 8);
}
std::uint32_t le32(Bytes b, std::size_t at) {
  return le16(b, at) | le16(b, at + 2) << 16;
}

// BMP: the file header (pixel offset at 10), then a core header (12 bytes: 16-bit sides, bits
// per pixel at 24) or an info header (40 bytes or more: 32-bit sides, bits per pixel at 28,
// compression at 30).
constexpr std::size_t kBmpPixelOffset = 10;
constexpr std::size_t kBmpHeaderSize = 14;
constexpr std::uint32_t kBmpCoreHeaderSize = 12;
constexpr std::uint32_t kBmpInfoHeaderSize = 40;
constexpr std::uint32_t kBmpUncompressed = 0;
constexpr std::uint32_t kBmpBitfields = 3;
constexpr std::uint32_t kBmpAlphaBitfields = 6;

// The bytes that uncompressed rows need, or none when the header does not say (RLE, JPEG or PNG
// payloads, or a header too short to read, which stb_image then refuses itself).
std::optional<std::uint64_t> bmp_stored_size(Bytes b) {
  if (b.size() < kBmpHeaderSize + 4) return std::nullopt;
  const std::uint32_t header = le32(b, kBmpHeaderSize);
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::uint32_t bits = 0;
  if (header == kBmpCoreHeaderSize && b.size() >= 26) {
    width = le16(b, 18);
    height = le16(b, 20);
    bits = le16(b, 24);
  } else if (header >= kBmpInfoHeaderSize && b.size() >= 34) {
    const std::uint32_t compression = le32(b, 30);
    if (compression != kBmpUncompressed && compression != kBmpBitfields &&
        compression != kBmpAlphaBitfields) {
      return std::nullopt;
    }
    const auto signed_width = static_cast<std::int32_t>(le32(b, 18));
    const auto signed_height = static_cast<std::int32_t>(le32(b, 22));
    width = static_cast<std::uint64_t>(std::abs(std::int64_t{signed_width}));
    height = static_cast<std::uint64_t>(std::abs(std::int64_t{signed_height}));
    bits = le16(b, 28);
  } else {
    return std::nullopt;
  }
  const std::uint64_t row = (width * bits + 31) / 32 * 4;
  return std::uint64_t{le32(b, kBmpPixelOffset)} + row * height;
}

}  // namespace

DecodeResult decode_bmp(Bytes bytes) {
  if (const auto stored = bmp_stored_size(bytes); stored && *stored > bytes.size()) {
    return std::unexpected("BMP: the file ends inside its pixel rows");
  }
  return decode_with_stb(bytes);
}

DecodeResult decode_with_stb(Bytes bytes) {
  if (bytes.size() > static_cast<std::size_t>(INT_MAX))
    return std::unexpected("image file too large");
  const auto* data = bytes.data();
  const int length = static_cast<int>(bytes.size());
  int width = 0;
  int height = 0;
  int channels = 0;
  if (stbi_info_from_memory(data, length, &width, &height, &channels) == 0) {
    return std::unexpected(fmt::format("image: {}", stbi_failure_reason()));
  }
  // stb_image's info gives a top-down BMP's height as a negative number.
  if (auto checked =
          check_image_size(static_cast<std::uint64_t>(std::abs(width)),
                           static_cast<std::uint64_t>(std::abs(height)), format_of(channels));
      !checked) {
    return std::unexpected(checked.error());
  }
  int got = 0;
  stbi_uc* pixels = stbi_load_from_memory(data, length, &width, &height, &got, 0);
  if (pixels == nullptr) return std::unexpected(fmt::format("image: {}", stbi_failure_reason()));
  return DecodedImage{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                      format_of(got),
                      std::shared_ptr<const std::uint8_t[]>(pixels, stbi_image_free)};
}

}  // namespace tolvane::infrastructure::image::internal
