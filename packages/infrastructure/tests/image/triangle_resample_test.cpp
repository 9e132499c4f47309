// The triangle filter against the filter it documents, computed in double precision here.

#include "infrastructure/image/triangle_resample.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

#include "infrastructure/testing/test_images.hpp"

namespace tolvane::infrastructure::image {
namespace {

using upscale::make_image;
using upscale::sample_of;

// The normalised weights of target pixel i over the source pixels, edges clamped.
std::vector<double> exact_weights(std::uint32_t source, std::uint32_t target, std::uint32_t i) {
  // Source pixels per target pixel: above 1 for a reduction, below 1 for an enlargement.
  const double ratio = static_cast<double>(source) / target;
  // The triangle reaches at least one source pixel to either side. Without that floor an
  // enlargement such as 5 to 11, with a ratio of about 0.45, could have a target pixel whose
  // triangle touches no source pixel, leaving a total of zero to divide by.
  const double radius = std::max(ratio, 1.0);
  // Pixel centres lie at half positions, hence the two shifts by 0.5. For 7 pixels reduced to 1
  // the centre is 0.5 x 7 - 0.5 = 3, the middle pixel.
  const double centre = (i + 0.5) * ratio - 0.5;
  std::vector<double> weights(source, 0.0);
  double total = 0;
  for (auto n = static_cast<long>(std::floor(centre - radius));
       n <= static_cast<long>(std::ceil(centre + radius)); ++n) {
    // The loop bounds are rounded outwards, so its end pixels can lie beyond the radius, where the
    // slope would go negative; the maximum cuts them to zero.
    const double weight = std::max(0.0, 1.0 - std::abs(n - centre) / radius);
    // Weight that falls outside the image goes to the nearest edge pixel, hence the addition. From
    // 5 to 11, target pixel 0 has its centre near -0.27: positions -1 and 0 weigh about 0.27 and
    // 0.73, and both land on source pixel 0.
    weights[static_cast<std::size_t>(std::clamp<long>(n, 0, source - 1))] += weight;
    total += weight;
  }
  for (double& weight : weights) weight /= total;
  return weights;
}

// The two-dimensional weight is the product of a row weight and a column weight. The sum is left
// unrounded, so the comparison sees the whole error of the filter's own rounding.
double exact_sample(const DecodedImage& image, ImageSize target, std::uint32_t x, std::uint32_t y,
                    std::uint32_t c) {
  const std::vector<double> columns = exact_weights(image.width, target.width, x);
  const std::vector<double> rows = exact_weights(image.height, target.height, y);
  double sum = 0;
  for (std::uint32_t sy = 0; sy < image.height; ++sy) {
    for (std::uint32_t sx = 0; sx < image.width; ++sx) {
      sum += rows[sy] * columns[sx] * sample_of(image, sx, sy, c);
    }
  }
  return sum;
}

// Samples that change from pixel to pixel without a pattern the filter could smooth away.
std::uint8_t noise(std::uint32_t x, std::uint32_t y, std::uint32_t c) {
  // The remainder keeps values within 0 to 250, so plain noise never yields a fully opaque alpha.
  // Along the first row the samples begin 0, 138, 25, 163.
  return static_cast<std::uint8_t>((x * 7919 + y * 104729 + c * 31 + x * y * 13) % 251);
}

// Noise whose alpha is 255 on every third row: rows the filter takes as they are, between rows it
// premultiplies.
std::uint8_t noise_with_opaque_rows(std::uint32_t x, std::uint32_t y, std::uint32_t c) {
  return c == 3 && y % 3 == 0 ? 255 : noise(x, y, c);
}

// Writes into a buffer of its own, so the straight image handed to the filter stays as it was.
DecodedImage premultiplied_copy(const DecodedImage& image) {
  auto pixels = std::make_shared<std::uint8_t[]>(image.bytes().size());
  premultiply_pixels(image.pixels.get(), pixels.get(), std::size_t{image.width} * image.height,
                     image.format);
  return {image.width, image.height, image.format, std::move(pixels)};
}

TEST(ResampleTriangle, EverySampleWithinOneOfTheExactFilter) {
  struct Case {
    const char* what;
    ImageSize source;
    ImageSize target;
    PixelFormat format;
    std::uint8_t (*sample)(std::uint32_t, std::uint32_t, std::uint32_t) = noise;
  };
  const Case cases[] = {
      {"a reduction by less than half", {37, 53}, {20, 29}, PixelFormat::kRgb},
      {"a page's ratio, grey", {61, 91}, {32, 47}, PixelFormat::kGray},
      {"one axis kept", {30, 40}, {30, 27}, PixelFormat::kGrayAlpha},
      {"a reduction past half", {40, 25}, {9, 5}, PixelFormat::kRgba},
      {"an enlargement", {5, 4}, {11, 9}, PixelFormat::kRgb},
      {"down to one pixel", {7, 3}, {1, 1}, PixelFormat::kGray},
      {"opaque rows among others", {40, 31}, {17, 12}, PixelFormat::kRgba, noise_with_opaque_rows},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const DecodedImage image = make_image(c.source.width, c.source.height, c.format, c.sample);
    // With alpha the filter weighs premultiplied colours: the reference filters those samples.
    const DecodedImage resized = resample_triangle(image, c.target, AlphaForm::kPremultiplied);
    const DecodedImage reference = premultiplied_copy(image);
    // Sizes and format must match before the loops below, which index the result by the target's
    // dimensions.
    ASSERT_EQ(resized.width, c.target.width);
    ASSERT_EQ(resized.height, c.target.height);
    ASSERT_EQ(resized.format, c.format);
    double worst = 0;
    for (std::uint32_t y = 0; y < c.target.height; ++y) {
      for (std::uint32_t x = 0; x < c.target.width; ++x) {
        for (std::uint32_t ch = 0; ch < channel_count(c.format); ++ch) {
          worst = std::max(worst, std::abs(sample_of(resized, x, y, ch) -
                                           exact_sample(reference, c.target, x, y, ch)));
        }
      }
    }
    // The exact value has a fraction and the sample is a whole number, so equality cannot be asked
    // for; one level leaves room for rounding.
    EXPECT_LE(worst, 1.0);
  }
}

TEST(ResampleTriangle, KeepsAFlatImageFlatAndTheSameSizeUnchanged) {
  const DecodedImage flat =
      make_image(101, 77, PixelFormat::kRgb, [](std::uint32_t, std::uint32_t, std::uint32_t c) {
        // Each channel is constant, so any normalised weights must give it back. The values 255
        // and 1 sit near the ends of the range, where a sum slightly off would show, and the
        // checks below allow no deviation.
        return static_cast<std::uint8_t>(c == 0 ? 255 : c == 1 ? 200 : 1);
      });
  const DecodedImage reduced = resample_triangle(flat, {60, 45});
  for (std::uint32_t y = 0; y < 45; ++y) {
    for (std::uint32_t x = 0; x < 60; ++x) {
      ASSERT_EQ(sample_of(reduced, x, y, 0), 255);
      ASSERT_EQ(sample_of(reduced, x, y, 1), 200);
      ASSERT_EQ(sample_of(reduced, x, y, 2), 1);
    }
  }
  const DecodedImage image = make_image(23, 17, PixelFormat::kGray, noise);
  const DecodedImage same = resample_triangle(image, {23, 17});
  EXPECT_TRUE(std::equal(same.bytes().begin(), same.bytes().end(), image.bytes().begin()));
}

TEST(ResampleTriangle, AnEdgeAgainstTransparencyKeepsItsColour) {
  // Opaque white and transparent black in turn: straight, what shows is white at its coverage.
  const DecodedImage edge =
      make_image(7, 1, PixelFormat::kGrayAlpha, [](std::uint32_t x, std::uint32_t, std::uint32_t) {
        // The channel is ignored, so colour and alpha are equal: even columns are 255/255, odd
        // ones 0/0.
        return static_cast<std::uint8_t>(x % 2 == 0 ? 255 : 0);
      });
  const DecodedImage straight = resample_triangle(edge, {5, 1});
  const DecodedImage premultiplied = resample_triangle(edge, {5, 1}, AlphaForm::kPremultiplied);
  for (std::uint32_t x = 0; x < 5; ++x) {
    // Every target pixel mixes both kinds. For x = 0 the centre is 0.2 and the radius 1.4; column
    // 0 gets 0.7 of the weight and column 1 gets 0.3, so alpha is near 178.
    const std::uint8_t alpha = sample_of(straight, x, 0, 1);
    EXPECT_GT(alpha, 0);
    EXPECT_LT(alpha, 255);
    // Dividing the filtered premultiplied colour by the filtered alpha brings back full white.
    // Averaging straight colours would let the hidden black in and give about 178 here.
    EXPECT_EQ(sample_of(straight, x, 0, 0), 255) << x;
    EXPECT_EQ(sample_of(premultiplied, x, 0, 0), alpha) << x;
    EXPECT_EQ(sample_of(premultiplied, x, 0, 1), alpha) << x;
  }
}

}  // namespace
}  // namespace tolvane::infrastructure::image
