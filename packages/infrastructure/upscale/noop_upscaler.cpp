/*
 * Doubles an image on the CPU by turning each pixel into a two by two block, copying whole pixels
 * as bytes so that one loop serves every format. Each output row is built once and then
 * duplicated.
 */
#include "infrastructure/upscale/noop_upscaler.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

namespace tolvane::infrastructure::upscale {

std::expected<image::DecodedImage, UpscaleError> NoopUpscaler::upscale(
    const image::DecodedImage& image, std::uint8_t, std::uint32_t, std::stop_token) {
  // The doubled size must fit the image's 32-bit fields.
  if (image.width > UINT32_MAX / 2 || image.height > UINT32_MAX / 2) {
    // Checked before any arithmetic, so the doubled width and height returned at the end cannot
    // wrap.
    return std::unexpected(UpscaleError::out_of_memory());
  }
  const std::size_t channels = image::channel_count(image.format);
  const std::size_t width = image.width;
  const std::size_t height = image.height;
  // Bytes in one output row: a width of 3 with 4 channels gives 24.
  const std::size_t out_row = 2 * width * channels;
  // Twice a 32-bit size, times at most four channels, fits 64 bits; the allocation decides.
  const std::size_t out_size = out_row * 2 * height;
  std::shared_ptr<std::uint8_t[]> out;
  try {
    out = std::make_shared_for_overwrite<std::uint8_t[]>(out_size);
  } catch (const std::bad_alloc&) {
    return std::unexpected(UpscaleError::out_of_memory());
  }
  const std::uint8_t* in = image.pixels.get();
  for (std::size_t y = 0; y < height; ++y) {
    // Source row y fills output rows 2y and 2y + 1, hence the step of two rows.
    std::uint8_t* row = out.get() + 2 * y * out_row;
    const std::uint8_t* source = in + y * width * channels;
    for (std::size_t x = 0; x < width; ++x) {
      std::memcpy(row + 2 * x * channels, source + x * channels, channels);
      std::memcpy(row + (2 * x + 1) * channels, source + x * channels, channels);
    }
    // Must follow the loop above, as it copies the finished row into the one below.
    std::memcpy(row + out_row, row, out_row);
  }
  return image::DecodedImage{image.width * 2, image.height * 2, image.format, std::move(out)};
}

}  // namespace tolvane::infrastructure::upscale
