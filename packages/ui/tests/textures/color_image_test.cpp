/*
 * Follows an image from encoded bytes to the premultiplied RGBA that is displayed: decoding, the
 * fit into a bound, the choice between two scalers, the conversion of each pixel format, the
 * cropping for covers and the blurred backdrop. The inputs are built in memory with simple
 * contents, so that the expected sizes and samples can be worked out by hand. Where two routes
 * should agree, such as decoding and fitting in one call or in two, their whole results are
 * compared.
 */
#include "ui/textures/color_image.hpp"

#include <cstring>

#include <gtest/gtest.h>

#include "infrastructure/image/png_encoder.hpp"
#include "infrastructure/image/thumbnail.hpp"

namespace tolvane::ui::textures {
namespace {

using infrastructure::image::PixelFormat;

// Repeats one pixel over the whole image, rows packed without padding. The caller must pass as
// many bytes as the format has channels, since the pixel's length sets the stride.
DecodedImage solid(std::uint32_t width, std::uint32_t height, PixelFormat format,
                   std::vector<std::uint8_t> pixel) {
  const std::size_t count = std::size_t{width} * height;
  auto pixels = std::make_shared<std::uint8_t[]>(count * pixel.size());
  for (std::size_t i = 0; i < count; ++i) {
    std::memcpy(pixels.get() + i * pixel.size(), pixel.data(), pixel.size());
  }
  return {width, height, format, std::move(pixels)};
}

TEST(FitRule, ShrinksToTheBoundAndNeverEnlarges) {
  struct Case {
    ImageSize source;
    ImageSize bounds;
    // Empty when the source already lies within the bounds; the source size is then used as it is.
    std::optional<ImageSize> fitted;
    ImageSize final_size;  // what the area-averaging scaler makes of it
  };
  // Rounding can happen twice. 10 x 3 into 4 x 100 scales by 0.4 to 4 x 1.2, rounded to 4 x 1.
  // Fitting 10 x 3 into that 4 x 1 is then limited by the height, at one third, which gives 3 x 1.
  // A side never drops below 1, as 100000 x 1 shows.
  const Case cases[] = {
      {{200, 300}, {280, 360}, std::nullopt, {200, 300}},
      {{280, 360}, {280, 360}, std::nullopt, {280, 360}},
      {{560, 720}, {280, 360}, ImageSize{280, 360}, {280, 360}},
      {{1000, 3000}, {280, 360}, ImageSize{120, 360}, {120, 360}},
      {{10, 3}, {4, 100}, ImageSize{4, 1}, {3, 1}},
      {{100000, 1}, {280, 360}, ImageSize{280, 1}, {280, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.source.width << "x" << c.source.height);
    const auto fitted = fitted_size(c.source, c.bounds);
    EXPECT_EQ(fitted, c.fitted);
    EXPECT_EQ(fitted ? size_within(c.source, *fitted) : c.source, c.final_size);
  }
}

TEST(DecodeFitColorImage, ChoosesTheScalerByTheHeight) {
  // Fine stripes, which the two scalers average differently.
  const auto page = [](std::uint32_t w, std::uint32_t h) {
    auto pixels = std::make_shared<std::uint8_t[]>(std::size_t{w} * h * 3);
    for (std::size_t i = 0; i < std::size_t{w} * h * 3; ++i) {
      // i / 3 is the pixel index and % w its column, so every third column is bright and the rest
      // are dark.
      pixels[i] = static_cast<std::uint8_t>((i / 3 % w) % 3 == 0 ? 240 : 20);
    }
    return std::make_shared<const DecodedImage>(
        DecodedImage{w, h, PixelFormat::kRgb, std::move(pixels)});
  };
  // The reference for both pages: each has the proportions 2:3, so 800 x 1200 is exactly its
  // fitted size.
  const auto area_averaged = [](const DecodedImage& image) {
    return to_color_image(infrastructure::image::resample_area_average(image, {800, 1200}));
  };
  // 1500 < 2 × 1200: the triangle filter to exactly the fitted size.
  const auto small = page(1000, 1500);
  const ColorImage triangle = decode_fit_color_image(small, 800, 1200);
  EXPECT_EQ(triangle.width, 800u);
  EXPECT_EQ(triangle.height, 1200u);
  // Both results have the same size, so the difference must lie in the pixels, which shows that
  // the other filter ran.
  EXPECT_NE(triangle, area_averaged(*small));
  // 6000 ≥ 2400: area averaging.
  const auto large = page(4000, 6000);
  const ColorImage area = decode_fit_color_image(large, 800, 1200);
  EXPECT_EQ(area.width, 800u);
  EXPECT_EQ(area.height, 1200u);
  EXPECT_EQ(area, area_averaged(*large));
  // A 0 in the bound turns fitting off.
  EXPECT_EQ(decode_fit_color_image(small, 0, 1200), to_color_image(*small));
  EXPECT_EQ(decode_fit_color_image(small, 800, 0).height, 1500u);
}

TEST(DecodeBytesToColorImage, DecodesThenFits) {
  // A 40 x 60 PNG, half of it transparent, fitted into 20 x 20 and kept whole without a bound.
  std::vector<std::uint8_t> rgba(40 * 60 * 4);
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    // The red value is also written where alpha is 0. The check at column 29 below shows that this
    // hidden colour does not reach the result.
    rgba[i] = 200;
    rgba[i + 3] = (i / 4) % 40 < 20 ? 255 : 0;
  }
  const auto png = infrastructure::image::encode_png_rgba(rgba, 40, 60, {});
  ASSERT_TRUE(png.has_value()) << png.error();
  const auto decoded = infrastructure::image::decode_image(*png);
  ASSERT_TRUE(decoded.has_value());
  const auto shared = std::make_shared<const DecodedImage>(*decoded);
  // 0 x 0 means no bound, and 100 x 100 is larger than the 40 x 60 source.
  for (const auto& [width, height] : {std::pair{20u, 20u}, {0u, 0u}, {100u, 100u}}) {
    const auto image = decode_bytes_to_color_image(*png, width, height);
    ASSERT_TRUE(image.has_value()) << image.error();
    EXPECT_EQ(*image, decode_fit_color_image(shared, width, height)) << width << "x" << height;
  }
  // The height limits the fit: 20 / 60 is one third, and 40 / 3 rounds to 13.
  EXPECT_EQ(decode_bytes_to_color_image(*png, 20, 20)->width, 13u);
  // 60 < 2 × 45: the triangle filter, alpha kept and premultiplied; 3 channels for opaque pages.
  const auto triangle = decode_bytes_to_color_image(*png, 30, 50);
  ASSERT_TRUE(triangle.has_value());
  ASSERT_EQ(triangle->width, 30u);
  ASSERT_EQ(triangle->height, 45u);
  const auto at = [&](std::size_t x, std::size_t y) {
    const std::size_t i = (y * triangle->width + x) * 4;
    return std::vector<int>(triangle->rgba.begin() + i, triangle->rgba.begin() + i + 4);
  };
  // The edge between the halves lands at column 15 of 30. Columns 0 and 29 are far enough from it
  // that the filter mixes in nothing from the other half.
  EXPECT_EQ(at(0, 20), (std::vector<int>{200, 0, 0, 255}));
  EXPECT_EQ(at(29, 20), (std::vector<int>{0, 0, 0, 0}));
  const std::vector<std::uint8_t> text{'n', 'o', ' ', 'i', 'm', 'a', 'g', 'e'};
  EXPECT_EQ(decode_bytes_to_color_image(text, 20, 20).error(), "image: unknown image type");
}

TEST(ToColorImage, PremultipliesStraightAlpha) {
  struct Case {
    std::vector<std::uint8_t> in;
    PixelFormat format;
    std::vector<std::uint8_t> out;
  };
  // Each colour is multiplied by alpha / 255 and rounded: 200 × 128 / 255 is 100.4, giving 100,
  // and grey 200 at alpha 51 gives 40. Alpha 0 wipes the colour, and formats without alpha get
  // 255.
  const Case cases[] = {
      {{200, 100, 50, 128}, PixelFormat::kRgba, {100, 50, 25, 128}},
      {{10, 20, 30, 0}, PixelFormat::kRgba, {0, 0, 0, 0}},
      {{10, 20, 30, 255}, PixelFormat::kRgba, {10, 20, 30, 255}},
      {{255, 0, 0, 128}, PixelFormat::kRgba, {128, 0, 0, 128}},
      {{7, 8, 9}, PixelFormat::kRgb, {7, 8, 9, 255}},
      {{90}, PixelFormat::kGray, {90, 90, 90, 255}},
      {{200, 51}, PixelFormat::kGrayAlpha, {40, 40, 40, 51}},
  };
  for (const Case& c : cases) {
    ColorImage image = to_color_image(solid(1, 1, c.format, c.in));
    EXPECT_EQ(image.rgba, c.out);
  }
}

TEST(CoverUv, CropsEqualPartsOfWhatOverflows) {
  struct Case {
    float tw, th, rw, rh;
    CoverUv uv;
  };
  // In the first row the 200 is twice what the square can show, so half of it is cut, a quarter at
  // each end: 0.25 to 0.75. Equal proportions cut nothing, and a zero or negative side gives the
  // full range instead of a division by zero.
  const Case cases[] = {
      {100, 200, 100, 100, {0, 0.25F, 1, 0.75F}},
      {200, 100, 100, 100, {0.25F, 0, 0.75F, 1}},
      {300, 600, 50, 100, {0, 0, 1, 1}},
      {100, 200, 0, 100, {0, 0, 1, 1}},
      {0, 200, 100, 100, {0, 0, 1, 1}},
      {100, 100, -5, 100, {0, 0, 1, 1}},
  };
  for (const Case& c : cases) EXPECT_EQ(cover_uv(c.tw, c.th, c.rw, c.rh), c.uv);
}

// 64 x 32 is enlarged five times to 320 x 160, while 1600 x 2400 shrinks to a height of 320 and a
// width of 213.3, rounded to 213.
TEST(BlurredBackdrop, FitsIntoTheBoxUpOrDownAndDarkensOnTheEightBitScale) {
  EXPECT_EQ(blurred_backdrop(solid(64, 32, PixelFormat::kRgb, {0, 0, 0})).width, 320u);
  EXPECT_EQ(blurred_backdrop(solid(64, 32, PixelFormat::kRgb, {0, 0, 0})).height, 160u);
  const ColorImage tall = blurred_backdrop(solid(1600, 2400, PixelFormat::kRgb, {0, 0, 0}));
  EXPECT_EQ(tall.width, 213u);
  EXPECT_EQ(tall.height, 320u);

  // A flat image stays flat under the blur: only the darkening shows, the same for every format.
  struct Case {
    PixelFormat format;
    std::vector<std::uint8_t> pixel;
    std::vector<std::uint8_t> out;
  };
  // Darkening subtracts 90 and stops at 0: 200, 100, 50 become 110, 10, 0. At alpha 128 these are
  // then scaled by 128 / 255 to 55, 5, 0.
  const Case cases[] = {
      {PixelFormat::kRgb, {200, 100, 50}, {110, 10, 0, 255}},
      {PixelFormat::kGray, {200}, {110, 110, 110, 255}},
      {PixelFormat::kRgba, {200, 100, 50, 255}, {110, 10, 0, 255}},
      // Alpha is blurred, kept and premultiplied into the darkened colour.
      {PixelFormat::kRgba, {200, 100, 50, 128}, {55, 5, 0, 128}},
      {PixelFormat::kGrayAlpha, {200, 128}, {55, 55, 55, 128}},
  };
  for (const Case& c : cases) {
    const ColorImage dark = blurred_backdrop(solid(40, 20, c.format, c.pixel));
    // The first and last pixels are corners, where the blur reaches past the image. If it counted
    // the outside as black, they would come out darker than the rest.
    EXPECT_EQ(std::vector<std::uint8_t>(dark.rgba.begin(), dark.rgba.begin() + 4), c.out);
    EXPECT_EQ(std::vector<std::uint8_t>(dark.rgba.end() - 4, dark.rgba.end()), c.out);
  }
}

TEST(BlurredBackdrop, SpreadsAnEdgeOverAboutTwoSigma) {
  // Left half white, right half black: the blur makes a ramp around the middle column.
  DecodedImage half = solid(320, 10, PixelFormat::kRgb, {0, 0, 0});
  // make_shared zeroes the array, so the right half is black without being written.
  auto pixels = std::make_shared<std::uint8_t[]>(320 * 10 * 3);
  for (std::size_t y = 0; y < 10; ++y) {
    for (std::size_t x = 0; x < 160; ++x) {
      for (std::size_t c = 0; c < 3; ++c) pixels[(y * 320 + x) * 3 + c] = 255;
    }
  }
  half.pixels = pixels;
  const ColorImage dark = blurred_backdrop(half);
  // The source is already as wide as the box, so no scaling softens the edge and the ramp comes
  // from the blur alone.
  ASSERT_EQ(dark.width, 320u);
  const auto red = [&](std::size_t x) { return dark.rgba[(5 * dark.width + x) * 4]; };
  EXPECT_EQ(red(10), 255 - 90);
  EXPECT_EQ(red(310), 0);
  // Column 160 is the first black one: 0.475 × 255 is 121, less 90 leaves 31. Darkening has to
  // follow the blur; the other way round this would be 0.475 × 165, about 78.
  EXPECT_NEAR(red(160), 121 - 90, 3);  // 47.5 % of the weights lie left of it
  EXPECT_GT(red(150), red(160));
  EXPECT_GT(red(160), red(170));
}

}  // namespace
}  // namespace tolvane::ui::textures
