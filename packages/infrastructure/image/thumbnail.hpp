#pragma once

// Cover thumbnails: an image fitted into a box by area averaging and encoded as lossless WebP,
// a RIFF holding one "VP8L" chunk and nothing else (no colour profile, no metadata).
//
// Synchronous and CPU-bound: callers run these on the blocking pool. Pure and thread-safe.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "infrastructure/image/alpha.hpp"
#include "infrastructure/image/decode_image.hpp"
#include "infrastructure/image/image_size.hpp"

namespace tolvane::infrastructure::image {

// The size of an image of `source` size fitted into `max_width` x `max_height`: both sides
// scaled by the smaller of the two ratios, rounded half away from zero, at least 1. Smaller
// images are enlarged until one side fills the box.
[[nodiscard]] ImageSize thumbnail_size(ImageSize source, std::uint32_t max_width,
                                       std::uint32_t max_height);

// `image` (straight alpha) resampled to `target` in its own pixel format, its colours in `form`;
// an image with alpha is averaged premultiplied, as `resample_triangle` filters. Per axis, with
// r = source / target, target pixel i takes the rounded mean of the source pixels from ceil(i r)
// up to, not including, ceil((i + 1) r); where that block is empty (enlarging), the two source
// pixels around i r are blended by its fractional part. Throws std::bad_alloc when the copy
// cannot be had.
[[nodiscard]] DecodedImage resample_area_average(const DecodedImage& image, ImageSize target,
                                                 AlphaForm form = AlphaForm::kStraight);

// The lossless WebP file of `image`; grey becomes RGB, grey with alpha RGBA. Fails with
// "Failed to encode thumbnail: {}".
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> encode_lossless_webp(
    const DecodedImage& image);

// The thumbnail of `image` fitted into `max_width` x `max_height`, the fit taken from the size in
// the image's file (`reduced_from` when the decoder reduced it).
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> make_thumbnail(
    const DecodedImage& image, std::uint32_t max_width, std::uint32_t max_height);

// `bytes` decoded as small as a thumbnail fitted into `max_width` x `max_height` allows: a JPEG
// reduced while decoded (`decode_image_at_least` with the fitted size of its header), anything
// else at full size.
[[nodiscard]] std::expected<DecodedImage, std::string> decode_for_thumbnail(
    std::span<const std::uint8_t> bytes, std::uint32_t max_width, std::uint32_t max_height);

// `bytes` decoded (`decode_image`) and made a thumbnail as `make_thumbnail`; a decoding failure
// gives "Failed to load image: {}".
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> make_thumbnail_from_bytes(
    std::span<const std::uint8_t> bytes, std::uint32_t max_width, std::uint32_t max_height);

}  // namespace tolvane::infrastructure::image
