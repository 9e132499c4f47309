#pragma once

// Baseline JPEG files from 8-bit RGB or RGBA pixels, in memory, with libjpeg-turbo: the standard
// quantisation tables scaled to the quality, 4:2:0 chroma subsampling, an alpha channel dropped.
// The output goes into a vector reserved at a quarter of the pixel count, grown only if the
// picture needs more, through a small block that libjpeg fills: the vector is never zero-filled.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "infrastructure/image/decode_image.hpp"

namespace tolvane::infrastructure::image {

// Encodes `image` (kRgb or kRgba) at `quality` (1 to 100). Fails with libjpeg's message, or a
// text of our own for another pixel format or a side of 0 or above JPEG's 65,500. Blocks for the
// encoding; any thread.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> encode_jpeg(
    const DecodedImage& image, int quality);

}  // namespace tolvane::infrastructure::image
