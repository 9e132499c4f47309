#include "infrastructure/image/decode_image.hpp"

#include <utility>

#include "infrastructure/image/internal/pixel_buffer.hpp"
#include "infrastructure/image/internal/raster_decoders.hpp"
#include "infrastructure/image/internal/signatures.hpp"

namespace tolvane::infrastructure::image {

namespace {

// The fewest samples per pixel the format's decoder gives: the size check before decoding may
// refuse only what the decoder itself would.
PixelFormat least_format(internal::ImageKind kind) {
  switch (kind) {
    case internal::ImageKind::kJpeg:
    case internal::ImageKind::kPng:
      return PixelFormat::kGray;
    case internal::ImageKind::kBmp:
    case internal::ImageKind::kWebp:
      return PixelFormat::kRgb;
    case internal::ImageKind::kGif:
    case internal::ImageKind::kTiffLittle:
    case internal::ImageKind::kTiffBig:
    case internal::ImageKind::kBigTiffLittle:
    case internal::ImageKind::kBigTiffBig:
      return PixelFormat::kRgba;
  }
  return PixelFormat::kGray;
}

// The limit on the size the header states, before any codec sees the pixels: a hostile claim
// fails with the one text whatever the codec's own limits. A JPEG reduced while decoded is left
// to its decoder, which checks the reduced size.
std::expected<void, std::string> check_stated_size(internal::ImageKind kind,
                                                   std::span<const std::uint8_t> bytes,
                                                   std::optional<ImageSize> at_least) {
  if (kind == internal::ImageKind::kJpeg && at_least) return {};
  const std::optional<ImageSize> stated = read_image_size(bytes);
  if (!stated) return {};
  return internal::check_image_size(stated->width, stated->height, least_format(kind));
}

internal::DecodeResult decode_raster(std::span<const std::uint8_t> bytes,
                                     std::optional<ImageSize> at_least) {
  const auto kind = internal::image_kind(bytes);
  if (!kind) return internal::decode_with_stb(bytes);
  if (auto checked = check_stated_size(*kind, bytes, at_least); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  switch (*kind) {
    case internal::ImageKind::kJpeg:
      return internal::decode_jpeg(bytes, at_least);
    case internal::ImageKind::kPng:
      return internal::decode_png(bytes);
    case internal::ImageKind::kGif:
      return internal::decode_gif(bytes);
    case internal::ImageKind::kWebp:
      return internal::decode_webp(bytes);
    case internal::ImageKind::kTiffLittle:
    case internal::ImageKind::kTiffBig:
    case internal::ImageKind::kBigTiffLittle:
    case internal::ImageKind::kBigTiffBig:
      return internal::decode_tiff(bytes);
    case internal::ImageKind::kBmp:
      return internal::decode_bmp(bytes);
  }
  return internal::decode_with_stb(bytes);
}

// The raster decoders, then the JPEG 2000 fallback; the raster decoder's error when both fail.
std::expected<DecodedImage, std::string> decode_with_fallback(std::span<const std::uint8_t> bytes,
                                                              std::optional<ImageSize> at_least) {
  auto raster = decode_raster(bytes, at_least);
  if (raster) return raster;
  if (auto jpeg2000 = decode_jpeg2000(bytes)) return *std::move(jpeg2000);
  return raster;
}

}  // namespace

std::expected<DecodedImage, std::string> decode_image(std::span<const std::uint8_t> bytes) {
  return decode_with_fallback(bytes, std::nullopt);
}

std::expected<DecodedImage, std::string> decode_image_at_least(std::span<const std::uint8_t> bytes,
                                                               ImageSize at_least) {
  return decode_with_fallback(bytes, at_least);
}

bool decodes_reduced(std::span<const std::uint8_t> bytes) noexcept {
  return internal::image_kind(bytes) == internal::ImageKind::kJpeg;
}

}  // namespace tolvane::infrastructure::image
