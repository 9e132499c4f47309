#include "infrastructure/image/decode_image.hpp"

#include "infrastructure/image/internal/raster_decoders.hpp"
#include "infrastructure/image/internal/signatures.hpp"

namespace tolvane::infrastructure::image {

namespace {

internal::DecodeResult decode_raster(std::span<const std::uint8_t> bytes,
                                     std::optional<ImageSize> at_least) {
  const auto kind = internal::image_kind(bytes);
  if (!kind) return internal::decode_with_stb(bytes);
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

}  // namespace tolvane::infrastructure::image
