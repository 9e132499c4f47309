// Fuzzes the fit of a decoded page into its bounds (`decode_fit_color_image`), both of its
// filters, in every pixel format. The first bytes give the image and the bounds: the format (low
// two bits), the width and height (1 to 256 each), the bounds (0 to 511 each, 0 for none); the
// rest are the pixels, repeated to fill the image. Beyond not crashing: the result has the size
// the fit rule gives (the image's own when it fits or a bound is 0, else within the bounds and at
// least 1 × 1), four bytes a pixel, and no colour above its alpha.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "ui/textures/color_image.hpp"

namespace {

using tolvane::infrastructure::image::channel_count;
using tolvane::infrastructure::image::DecodedImage;
using tolvane::infrastructure::image::ImageSize;
using tolvane::infrastructure::image::PixelFormat;

constexpr std::size_t kHeadBytes = 6;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "image_fit_fuzz: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size <= kHeadBytes) return 0;
  const auto format = static_cast<PixelFormat>(data[0] & 3);
  const std::uint32_t width = data[1] + 1U;
  const std::uint32_t height = data[2] + 1U;
  const std::uint32_t max_width = ((data[3] & 1U) << 8) | data[4];
  const std::uint32_t max_height = ((data[3] & 2U) << 7) | data[5];
  const std::uint8_t* pixels = data + kHeadBytes;
  const std::size_t pixel_bytes = size - kHeadBytes;

  const std::size_t bytes = std::size_t{width} * height * channel_count(format);
  std::shared_ptr<std::uint8_t[]> buffer(new std::uint8_t[bytes]);
  for (std::size_t i = 0; i < bytes; ++i) buffer[i] = pixels[i % pixel_bytes];
  auto image = std::make_shared<DecodedImage>(
      DecodedImage{.width = width, .height = height, .format = format, .pixels = buffer});

  const tolvane::ui::textures::ColorImage fitted =
      tolvane::ui::textures::decode_fit_color_image(image, max_width, max_height);

  const std::optional<ImageSize> rule =
      max_width == 0 || max_height == 0
          ? std::nullopt
          : tolvane::ui::textures::fitted_size({width, height}, {max_width, max_height});
  if (!rule) {
    if (fitted.width != width || fitted.height != height) fail("an image that fits was resized");
  } else if (fitted.width == 0 || fitted.height == 0 || fitted.width > max_width ||
             fitted.height > max_height) {
    fail("a fitted image outside its bounds");
  }
  if (fitted.rgba.size() != std::size_t{fitted.width} * fitted.height * 4) {
    fail("not four bytes a pixel");
  }
  for (std::size_t i = 0; i < fitted.rgba.size(); i += 4) {
    const std::uint8_t alpha = fitted.rgba[i + 3];
    if (std::max({fitted.rgba[i], fitted.rgba[i + 1], fitted.rgba[i + 2]}) > alpha) {
      fail("a colour above its alpha");
    }
  }
  return 0;
}
