#include "infrastructure/image/alpha.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace tolvane::infrastructure::image {
namespace {

// Samples are read two at a time as 16-bit words, the first in the low byte. Kept in 16 bits, the
// loops vectorise in lanes of 16 bits; byte by byte, the compiler widens them to 32-bit lanes,
// which the baseline instruction set has no multiplication for.
static_assert(std::endian::native == std::endian::little);

// On x86-64 the premultiplying loops are compiled for AVX2 too, and the loader picks what the
// processor runs: with twice the lanes they take no longer than the source rows take to come
// from memory, so that a page with alpha fits nearly as fast as an opaque one.
#if defined(__x86_64__)
#define TOLVANE_ALSO_AVX2 __attribute__((target_clones("avx2", "default")))
#else
#define TOLVANE_ALSO_AVX2
#endif

std::uint16_t load_word(const std::uint8_t* samples) {
  std::uint16_t word;
  std::memcpy(&word, samples, sizeof word);
  return word;
}

void store_word(std::uint8_t* samples, std::uint32_t word) {
  const auto narrow = static_cast<std::uint16_t>(word);
  std::memcpy(samples, &narrow, sizeof narrow);
}

// Grey and alpha: one word a pixel.
TOLVANE_ALSO_AVX2 void premultiply_grey_alpha(const std::uint8_t* in, std::uint8_t* out,
                                              std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint16_t pixel = load_word(in + 2 * i);
    const auto alpha = static_cast<std::uint16_t>(pixel >> 8);
    store_word(out + 2 * i, premultiplied_sample(pixel & 0xFF, alpha) | (pixel & 0xFF00));
  }
}

// RGBA: red and green in one word, blue and alpha in the next.
TOLVANE_ALSO_AVX2 void premultiply_rgba(const std::uint8_t* in, std::uint8_t* out,
                                        std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint16_t red_green = load_word(in + 4 * i);
    const std::uint16_t blue_alpha = load_word(in + 4 * i + 2);
    const auto alpha = static_cast<std::uint16_t>(blue_alpha >> 8);
    store_word(out + 4 * i, premultiplied_sample(red_green & 0xFF, alpha) |
                                (premultiplied_sample(red_green >> 8, alpha) << 8));
    store_word(out + 4 * i + 2,
               premultiplied_sample(blue_alpha & 0xFF, alpha) | (blue_alpha & 0xFF00));
  }
}

// Every pixel's alpha 255: the words of a pixel's alpha ANDed over a few pixels at a time, a
// loop that vectorises, and given up at the first group that is not opaque.
template <std::size_t Channels>
bool opaque(const std::uint8_t* pixels, std::size_t count) {
  constexpr std::size_t kGroup = 64;
  constexpr std::size_t kAlphaWord = Channels - 2;
  for (std::size_t from = 0; from < count; from += kGroup) {
    const std::size_t to = std::min(count, from + kGroup);
    std::uint16_t all = 0xFFFF;
    for (std::size_t i = from; i < to; ++i) all &= load_word(pixels + i * Channels + kAlphaWord);
    if ((all >> 8) != 0xFF) return false;
  }
  return true;
}

template <std::size_t Channels>
void unpremultiply(std::uint8_t* pixels, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i, pixels += Channels) {
    const std::uint32_t alpha = pixels[Channels - 1];
    if (alpha == 255) continue;
    for (std::size_t c = 0; c + 1 < Channels; ++c) {
      pixels[c] = alpha == 0 ? 0
                             : static_cast<std::uint8_t>(std::min<std::uint32_t>(
                                   (pixels[c] * 255 + alpha / 2) / alpha, 255));
    }
  }
}

}  // namespace

void premultiply_pixels(const std::uint8_t* in, std::uint8_t* out, std::size_t count,
                        PixelFormat format) {
  switch (format) {
    case PixelFormat::kGrayAlpha:
      premultiply_grey_alpha(in, out, count);
      return;
    case PixelFormat::kRgba:
      premultiply_rgba(in, out, count);
      return;
    case PixelFormat::kGray:
    case PixelFormat::kRgb:
      if (in != out) std::copy_n(in, count * channel_count(format), out);
      return;
  }
}

bool all_opaque(const std::uint8_t* pixels, std::size_t count, PixelFormat format) {
  switch (format) {
    case PixelFormat::kGrayAlpha:
      return opaque<2>(pixels, count);
    case PixelFormat::kRgba:
      return opaque<4>(pixels, count);
    case PixelFormat::kGray:
    case PixelFormat::kRgb:
      return true;
  }
  return true;
}

void unpremultiply_pixels(std::uint8_t* pixels, std::size_t count, PixelFormat format) {
  if (format == PixelFormat::kGrayAlpha) unpremultiply<2>(pixels, count);
  if (format == PixelFormat::kRgba) unpremultiply<4>(pixels, count);
}

}  // namespace tolvane::infrastructure::image
