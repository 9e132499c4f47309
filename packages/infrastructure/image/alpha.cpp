#include "infrastructure/image/alpha.hpp"

#include <algorithm>

namespace tolvane::infrastructure::image {
namespace {

template <std::size_t Channels>
void premultiply(const std::uint8_t* in, std::uint8_t* out, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i, in += Channels, out += Channels) {
    const std::uint32_t alpha = in[Channels - 1];
    for (std::size_t c = 0; c + 1 < Channels; ++c) out[c] = premultiplied_sample(in[c], alpha);
    out[Channels - 1] = static_cast<std::uint8_t>(alpha);
  }
}

template <std::size_t Channels>
void unpremultiply(std::uint8_t* pixels, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i, pixels += Channels) {
    const std::uint32_t alpha = pixels[Channels - 1];
    if (alpha == 255) continue;
    for (std::size_t c = 0; c + 1 < Channels; ++c) {
      pixels[c] = alpha == 0 ? 0
                             : static_cast<std::uint8_t>(
                                   std::min<std::uint32_t>((pixels[c] * 255 + alpha / 2) / alpha, 255));
    }
  }
}

}  // namespace

void premultiply_pixels(const std::uint8_t* in, std::uint8_t* out, std::size_t count,
                        PixelFormat format) {
  switch (format) {
    case PixelFormat::kGrayAlpha:
      premultiply<2>(in, out, count);
      return;
    case PixelFormat::kRgba:
      premultiply<4>(in, out, count);
      return;
    case PixelFormat::kGray:
    case PixelFormat::kRgb:
      if (in != out) std::copy_n(in, count * channel_count(format), out);
      return;
  }
}

void unpremultiply_pixels(std::uint8_t* pixels, std::size_t count, PixelFormat format) {
  if (format == PixelFormat::kGrayAlpha) unpremultiply<2>(pixels, count);
  if (format == PixelFormat::kRgba) unpremultiply<4>(pixels, count);
}

}  // namespace tolvane::infrastructure::image
