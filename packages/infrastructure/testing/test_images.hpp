#pragma once

// Small decoded images whose every sample is a function of its position, for the engines' tests.

#include <cstdint>
#include <functional>
#include <memory>

#include "infrastructure/image/decode_image.hpp"

namespace tolvane::infrastructure::upscale {

using SampleAt = std::function<std::uint8_t(std::uint32_t x, std::uint32_t y, std::uint32_t c)>;

inline image::DecodedImage make_image(std::uint32_t width, std::uint32_t height,
                                      image::PixelFormat format, const SampleAt& sample) {
  const std::uint32_t channels = image::channel_count(format);
  auto pixels = std::make_shared<std::uint8_t[]>(std::size_t{width} * height * channels);
  std::uint8_t* next = pixels.get();
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      for (std::uint32_t c = 0; c < channels; ++c) *next++ = sample(x, y, c);
    }
  }
  return image::DecodedImage{width, height, format, std::move(pixels)};
}

inline std::uint8_t sample_of(const image::DecodedImage& image, std::uint32_t x, std::uint32_t y,
                              std::uint32_t c) {
  const std::uint32_t channels = image::channel_count(image.format);
  return image.pixels[(std::size_t{y} * image.width + x) * channels + c];
}

// A different value in every sample of a small image.
inline std::uint8_t distinct_sample(std::uint32_t x, std::uint32_t y, std::uint32_t c) {
  return static_cast<std::uint8_t>(1 + c + 4 * x + 32 * y);
}

}  // namespace tolvane::infrastructure::upscale
