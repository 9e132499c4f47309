#pragma once

// Decoding of page images: encoded bytes to 8-bit pixels in memory. The format is recognised from
// the content, never from a name: JPEG (libjpeg-turbo), PNG (libpng), GIF (giflib, the first
// frame on its logical screen), WebP (libwebp, the first frame of an animation), TIFF and BigTIFF
// (libtiff, the first directory), and BMP and the other formats of stb_image. When none of them
// accepts the bytes and they begin like JPEG 2000, OpenJPEG decodes them.
//
// Every image is 8-bit grey, grey with alpha, RGB or RGBA: wider samples are reduced and CMYK
// becomes RGB, so that width x height x 4 never understates what an image holds. PNG samples
// come out as stored: no gamma or colour profile is applied. A size whose
// pixels would need more than 512 MiB fails from its header, before any pixel buffer exists.
//
// Synchronous and CPU-bound: callers run it on the blocking pool. Thread-safe; libraries' messages
// become the error text and nothing is written to stderr.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "infrastructure/image/image_size.hpp"

namespace tolvane::infrastructure::image {

enum class PixelFormat : std::uint8_t { kGray, kGrayAlpha, kRgb, kRgba };

[[nodiscard]] constexpr std::uint32_t channel_count(PixelFormat format) {
  switch (format) {
    case PixelFormat::kGray:
      return 1;
    case PixelFormat::kGrayAlpha:
      return 2;
    case PixelFormat::kRgb:
      return 3;
    case PixelFormat::kRgba:
      return 4;
  }
  return 4;
}

// A decoded raster: `height` rows of `width` pixels, top row first, samples interleaved and rows
// packed without padding. The pixels are shared and never modified after decoding, so copies are
// cheap and may cross threads.
struct DecodedImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PixelFormat format = PixelFormat::kRgba;
  std::shared_ptr<const std::uint8_t[]> pixels;
  // The size stated in the file when the decoder reduced the image (`decode_image_at_least`);
  // none for an image at its full size.
  std::optional<ImageSize> reduced_from = std::nullopt;

  [[nodiscard]] std::size_t row_bytes() const { return std::size_t{width} * channel_count(format); }
  [[nodiscard]] std::span<const std::uint8_t> bytes() const {
    return {pixels.get(), row_bytes() * height};
  }
};

// The largest pixel buffer one image may need.
inline constexpr std::size_t kMaxImageBytes = std::size_t{512} << 20;

// The image, or the text of the raster decoder's error (also when the JPEG 2000 fallback failed
// after it).
[[nodiscard]] std::expected<DecodedImage, std::string> decode_image(
    std::span<const std::uint8_t> bytes);

// `decode_image`, except that a grey or YCbCr JPEG is reduced while it is decoded, by the
// strongest of TurboJPEG's factors 1/2, 1/4 and 1/8 that leaves both sides at least those of
// `at_least` (sides rounded up); such a JPEG too small for any of them, a CMYK JPEG and every
// other format decode at full size. Several times faster for pictures far larger than wanted.
[[nodiscard]] std::expected<DecodedImage, std::string> decode_image_at_least(
    std::span<const std::uint8_t> bytes, ImageSize at_least);

// Whether `decode_image_at_least` can reduce these bytes while it decodes them: a JPEG (by its
// signature; one whose colours or size allow no reduction still decodes whole).
[[nodiscard]] bool decodes_reduced(std::span<const std::uint8_t> bytes) noexcept;

// JPEG 2000, tried only for bytes that begin with the JP2 signature box or a codestream's SOC
// and SIZ markers (FF 4F FF 51). None when they do not, or when OpenJPEG fails, or when the
// components differ in size (subsampled chroma) or number more than four.
[[nodiscard]] std::optional<DecodedImage> decode_jpeg2000(std::span<const std::uint8_t> bytes);

}  // namespace tolvane::infrastructure::image
