// BMP and the formats no other library here reads (TGA, PSD, HDR, PNM, PIC) through stb_image,
// whose failure reason is kept per thread.

#include <climits>
#include <cstdlib>
#include <optional>

#include <fmt/format.h>

#include "infrastructure/image/internal/bmp_header.hpp"
#include "infrastructure/image/internal/pixel_buffer.hpp"
#include "infrastructure/image/internal/raster_decoders.hpp"
#include "infrastructure/image/internal/stb_image.hpp"

namespace tolvane::infrastructure::image::internal {
namespace {

// stb_image gives one to four channels, so the default case stands for four.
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

// The bytes that uncompressed rows need.
std::uint64_t bmp_stored_size(const BmpHeader& header) {
  // BMP rows are padded to whole 32-bit words: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32 = 3
  // words, 12 bytes. Widening the width first keeps the product from wrapping at 32 bits.
  const std::uint64_t row = (std::uint64_t{header.width} * header.bits_per_pixel + 31) / 32 * 4;
  return std::uint64_t{header.pixel_offset} + row * header.height;
}

}  // namespace

DecodeResult decode_bmp(Bytes bytes) {
  const std::optional<BmpHeader> header = read_bmp_header(bytes);
  if (!header) return decode_with_stb(bytes);
  switch (header->compression) {
    case kBmpRle8:
    case kBmpRle4:
      return decode_bmp_rle(bytes, *header);
    case kBmpUncompressed:
    case kBmpBitfields:
    case kBmpAlphaBitfields:
      // stb_image reads zeros past the end of its input, so without this check a cut file could
      // come out as a picture with zeroed rows.
      if (bmp_stored_size(*header) > bytes.size()) {
        return std::unexpected("BMP: the file ends inside its pixel rows");
      }
      return decode_with_stb(bytes);
    default:
      return std::unexpected(
          fmt::format("BMP: compression {} is not supported", header->compression));
  }
}

DecodeResult decode_with_stb(Bytes bytes) try {
  // stb_image takes the length as an int; a larger size would not survive the cast below.
  if (bytes.size() > static_cast<std::size_t>(INT_MAX))
    return std::unexpected("image file too large");
  const auto* data = bytes.data();
  const int length = static_cast<int>(bytes.size());
  int width = 0;
  int height = 0;
  int channels = 0;
  // Only the header is parsed here, so the size limits are applied before the load allocates any
  // pixels.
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
  // Asking for 0 channels keeps the file's own count, returned in `got`. The load also writes
  // width and height again, and the result uses these values.
  stbi_uc* pixels = stbi_load_from_memory(data, length, &width, &height, &got, 0);
  if (pixels == nullptr) return std::unexpected(fmt::format("image: {}", stbi_failure_reason()));
  return DecodedImage{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                      format_of(got),
                      std::shared_ptr<const std::uint8_t[]>(pixels, stbi_image_free)};
} catch (const StbCheckFailed& failed) {
  // A failed check in either the info or the load call ends here; other exceptions pass through.
  return std::unexpected(failed.what());
}

}  // namespace tolvane::infrastructure::image::internal
