#pragma once

// Conversion of a decoded image to the colour layouts that colour-only consumers take (the
// upscaler library works on RGB or RGBA).

#include "infrastructure/image/decode_image.hpp"

namespace tolvane::infrastructure::image {

// The image as 8-bit RGB when it has no alpha and as RGBA when it has: grey is spread over the
// three colour channels, alpha kept. An RGB or RGBA image comes back sharing its pixels. Throws
// std::bad_alloc when the converted copy cannot be allocated.
[[nodiscard]] DecodedImage to_rgb_or_rgba(const DecodedImage& image);

}  // namespace tolvane::infrastructure::image
