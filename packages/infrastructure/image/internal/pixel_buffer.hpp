#pragma once

// The pixel buffer every decoder fills: sized from the image's header and refused before it is
// allocated when the image is too large.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "infrastructure/image/decode_image.hpp"

namespace tolvane::infrastructure::image::internal {

struct PixelBuffer {
  DecodedImage image;
  std::uint8_t* data;  // the same pixels, writable until the image is handed out
};

// "image too large: {w}x{h}" when width x height x channels exceeds kMaxImageBytes, and
// "image has no pixels" for a side of 0. For decoders that allocate their own pixels.
[[nodiscard]] std::expected<void, std::string> check_image_size(std::uint64_t width,
                                                                std::uint64_t height,
                                                                PixelFormat format);

// A buffer for an image that passes `check_image_size`. The bytes are not initialised.
[[nodiscard]] std::expected<PixelBuffer, std::string> allocate_pixels(std::uint64_t width,
                                                                      std::uint64_t height,
                                                                      PixelFormat format);

}  // namespace tolvane::infrastructure::image::internal
