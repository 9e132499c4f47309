/*
 * Widens grey pixels to three equal colour channels in one pass over a new buffer; images already
 * in colour skip the work.
 */
#include "infrastructure/image/rgb_conversion.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace tolvane::infrastructure::image {

DecodedImage to_rgb_or_rgba(const DecodedImage& image) {
  const bool alpha = image.format == PixelFormat::kGrayAlpha;
  if (image.format != PixelFormat::kGray && !alpha) return image;
  // Widened before multiplying, since the product can pass 32 bits.
  const std::size_t pixels = std::size_t{image.width} * image.height;
  const PixelFormat format = alpha ? PixelFormat::kRgba : PixelFormat::kRgb;
  // Left uninitialised because the loop writes every byte: 2 grey-alpha pixels read 4 and fill 8.
  auto out = std::make_shared_for_overwrite<std::uint8_t[]>(pixels * channel_count(format));
  const std::uint8_t* in = image.pixels.get();
  std::uint8_t* to = out.get();
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint8_t grey = *in++;
    *to++ = grey;
    *to++ = grey;
    *to++ = grey;
    if (alpha) *to++ = *in++;
  }
  return DecodedImage{image.width, image.height, format, std::move(out)};
}

}  // namespace tolvane::infrastructure::image
