#pragma once

// The two forms of an image's colours under an alpha channel. Decoders give them straight;
// textures take them premultiplied (times alpha ÷ 255), and filters must average them so: a
// straight average lets the colour of transparent pixels (often black) bleed into their
// neighbours and darkens every edge against transparency.
//
// Pure and thread-safe.

#include <cstddef>
#include <cstdint>

#include "infrastructure/image/decode_image.hpp"

namespace tolvane::infrastructure::image {

enum class AlphaForm : std::uint8_t { kStraight, kPremultiplied };

[[nodiscard]] constexpr bool has_alpha(PixelFormat format) {
  return format == PixelFormat::kGrayAlpha || format == PixelFormat::kRgba;
}

// c · a ÷ 255, rounded (never a half: 255 is odd), for samples up to 255. In 16-bit arithmetic,
// which the compiler vectorises eight lanes at a time: t = c · a + 128 fits, and the high half of
// t · 257 is that quotient for every c · a up to 255² (it is (t + t ÷ 256) ÷ 256).
[[nodiscard]] constexpr std::uint16_t premultiplied_sample(std::uint16_t colour,
                                                           std::uint16_t alpha) {
  const auto t = static_cast<std::uint16_t>(colour * alpha + 128);
  return static_cast<std::uint16_t>((std::uint32_t{t} * 257) >> 16);
}

// `count` pixels of `format` from `in` to `out` (which may be `in`) with their colours
// premultiplied; a format without alpha is copied.
void premultiply_pixels(const std::uint8_t* in, std::uint8_t* out, std::size_t count,
                        PixelFormat format);

// Whether every one of `count` pixels of `format` has alpha 255 (always, without alpha): such
// pixels are their own premultiplied form.
[[nodiscard]] bool all_opaque(const std::uint8_t* pixels, std::size_t count, PixelFormat format);

// `count` premultiplied pixels of `format` back to straight colours in place: c · 255 ÷ a,
// rounded and at most 255; a pixel of alpha 0 stays all zero. A format without alpha is left.
void unpremultiply_pixels(std::uint8_t* pixels, std::size_t count, PixelFormat format);

}  // namespace tolvane::infrastructure::image
