#pragma once

// What a person sees wrong in an enlarged page, measured: colour that the source does not have
// (speckles along dark edges) and edges that moved or smeared. A grey page with a black figure
// on it, like the digit of a page number, shows both at once.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "infrastructure/image/decode_image.hpp"
#include "infrastructure/testing/test_images.hpp"

namespace tolvane::infrastructure::upscale {

// At most this share of an enlarged grey page may have channels spread over 100 levels.
inline constexpr double kMostColouredShare = 0.001;

// A black figure "1" (stem, flag and foot) on white, its edges anti-aliased by 4 x 4 samples per
// pixel; the same value in every channel.
inline std::uint8_t black_one_on_white(std::uint32_t width, std::uint32_t height, std::uint32_t x,
                                       std::uint32_t y) {
  const auto inside = [&](double u, double v) {
    // u, v: the position as a share of the width and height.
    const bool stem = u > 0.44 && u < 0.60 && v > 0.12 && v < 0.80;
    // The flag: a band from the stem's top down to the left.
    const double along = (u - 0.44) + (v - 0.12) * 0.6;
    const bool flag = u > 0.26 && u <= 0.44 && v > 0.12 && along > -0.02 && along < 0.08;
    const bool foot = u > 0.30 && u < 0.74 && v >= 0.80 && v < 0.88;
    return stem || flag || foot;
  };
  int covered = 0;
  for (int sy = 0; sy < 4; ++sy) {
    for (int sx = 0; sx < 4; ++sx) {
      covered += inside((x + (sx + 0.5) / 4) / width, (y + (sy + 0.5) / 4) / height) ? 1 : 0;
    }
  }
  return static_cast<std::uint8_t>(255 - covered * 255 / 16);
}

inline image::DecodedImage black_one_page(std::uint32_t width, std::uint32_t height) {
  return make_image(width, height, image::PixelFormat::kRgb,
                    [=](std::uint32_t x, std::uint32_t y, std::uint32_t) {
                      return black_one_on_white(width, height, x, y);
                    });
}

// The share of pixels whose colour channels lie more than 100 levels apart (8-bit RGB or RGBA).
inline double coloured_share(const image::DecodedImage& image) {
  const std::uint32_t channels = image::channel_count(image.format);
  std::uint64_t coloured = 0;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    for (std::uint32_t x = 0; x < image.width; ++x) {
      const int r = sample_of(image, x, y, 0);
      const int g = channels >= 3 ? sample_of(image, x, y, 1) : r;
      const int b = channels >= 3 ? sample_of(image, x, y, 2) : r;
      if (std::max({r, g, b}) - std::min({r, g, b}) > 100) ++coloured;
    }
  }
  return static_cast<double>(coloured) / (double(image.width) * image.height);
}

// The mean absolute difference, over the source's pixels and channels, between the source and
// the enlarged image averaged back down by 2 x 2 blocks: small when every edge is where it was.
inline double difference_downscaled(const image::DecodedImage& source,
                                    const image::DecodedImage& enlarged) {
  const std::uint32_t channels =
      std::min(image::channel_count(source.format), image::channel_count(enlarged.format));
  double total = 0;
  for (std::uint32_t y = 0; y < source.height; ++y) {
    for (std::uint32_t x = 0; x < source.width; ++x) {
      for (std::uint32_t c = 0; c < channels; ++c) {
        const double block = (sample_of(enlarged, 2 * x, 2 * y, c) +
                              sample_of(enlarged, 2 * x + 1, 2 * y, c) +
                              sample_of(enlarged, 2 * x, 2 * y + 1, c) +
                              sample_of(enlarged, 2 * x + 1, 2 * y + 1, c)) /
                             4.0;
        total += std::abs(block - sample_of(source, x, y, c));
      }
    }
  }
  return total / (double(source.width) * source.height * channels);
}

// A model's own change to the figure averages a few levels; an edge moved by one source pixel
// gives about 20 on this page.
inline constexpr double kCloseToSource = 8;

}  // namespace tolvane::infrastructure::upscale
