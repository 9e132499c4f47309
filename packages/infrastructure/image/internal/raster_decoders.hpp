#pragma once

// One decoder per library, each given bytes that begin with its format's signature (stb_image:
// anything). Each returns the image or its library's message.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "infrastructure/image/decode_image.hpp"
#include "infrastructure/image/image_size.hpp"
#include "infrastructure/image/internal/bmp_header.hpp"

namespace tolvane::infrastructure::image::internal {

using DecodeResult = std::expected<DecodedImage, std::string>;
using Bytes = std::span<const std::uint8_t>;

// With `at_least`, grey and YCbCr images are reduced while decoded (see `decode_image_at_least`).
[[nodiscard]] DecodeResult decode_jpeg(Bytes bytes,
                                       std::optional<ImageSize> at_least = std::nullopt);
[[nodiscard]] DecodeResult decode_png(Bytes bytes);
[[nodiscard]] DecodeResult decode_gif(Bytes bytes);
[[nodiscard]] DecodeResult decode_webp(Bytes bytes);
[[nodiscard]] DecodeResult decode_tiff(Bytes bytes);
// BMP: run-length-encoded ones by our own decoder, the others through stb_image, refused when
// their pixel rows lie past the end of the bytes (stb_image would read zeros there); other
// compressions (JPEG, PNG payloads) are refused by name.
[[nodiscard]] DecodeResult decode_bmp(Bytes bytes);
// An RLE8 or RLE4 bitmap of the given header (bmp_rle.cpp).
[[nodiscard]] DecodeResult decode_bmp_rle(Bytes bytes, const BmpHeader& header);
[[nodiscard]] DecodeResult decode_with_stb(Bytes bytes);

}  // namespace tolvane::infrastructure::image::internal
