// The fits of pages, covers and backdrops over image sizes, target sizes and pixel formats: every
// fit ends (nothing asserts on a ratio), stays within its box, and keeps alpha without darkening
// what lies next to transparent pixels.
//
// Sources of 1 to 64 pixels a side go through the whole fit. Real page sides (A4 rendered at 72
// to 300 dpi, 1200 x 1800, 4000 x 6000, 1 x 4000) are tried one axis at a time on strips one
// pixel across: the filters weigh the axes apart, so a strip meets the same weights as the page.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "infrastructure/image/thumbnail.hpp"
#include "infrastructure/image/triangle_resample.hpp"
#include "infrastructure/testing/test_images.hpp"
#include "ui/textures/color_image.hpp"

namespace tolvane::ui::textures {
namespace {

using infrastructure::image::AlphaForm;
using infrastructure::image::channel_count;
using infrastructure::image::has_alpha;
using infrastructure::image::PixelFormat;
using infrastructure::upscale::make_image;

constexpr std::uint32_t kLargestSmallSide = 64;
constexpr std::uint32_t kLargestTarget = 2000;
constexpr std::uint32_t kPageSides[] = {595,  842,  794,  1123, 1240, 1754, 1654,
                                        2339, 2480, 3508, 1200, 1800, 4000, 6000, 1};

// Every reduction ratio from 1 to 8 in steps of 0.01.
std::vector<double> reduction_ratios() {
  std::vector<double> ratios;
  for (int hundredths = 100; hundredths <= 800; ++hundredths) ratios.push_back(hundredths / 100.0);
  return ratios;
}

// The distinct target lengths that those ratios give a side of `length`, within 1 .. 2000.
std::set<std::uint32_t> targets_of(std::uint32_t length) {
  std::set<std::uint32_t> targets;
  for (const double ratio : reduction_ratios()) {
    const auto target = static_cast<std::uint32_t>(std::max(1.0, std::round(length / ratio)));
    if (target <= kLargestTarget) targets.insert(target);
  }
  return targets;
}

// With alpha: opaque white or fully transparent (black) in an irregular pattern, the case in
// which a straight average darkens. Without: samples that vary.
std::uint8_t pattern(PixelFormat format, std::uint32_t x, std::uint32_t y, std::uint32_t c) {
  const bool opaque = (x * 3 + y * 5) % 7 < 3;
  if (has_alpha(format)) return opaque ? 255 : 0;
  return static_cast<std::uint8_t>((x * 7919 + y * 104729 + c * 31) % 251);
}

infrastructure::image::DecodedImage patterned(std::uint32_t width, std::uint32_t height,
                                              PixelFormat format) {
  return make_image(width, height, format, [format](std::uint32_t x, std::uint32_t y,
                                                    std::uint32_t c) {
    return pattern(format, x, y, c);
  });
}

// What every colour image of a fit must hold. Premultiplied white is its own alpha, so a
// colour below its alpha is a darkened edge; an opaque source stays opaque; grey stays grey.
::testing::AssertionResult holds_its_colours(const ColorImage& image, PixelFormat format) {
  if (image.rgba.size() != std::size_t{image.width} * image.height * 4) {
    return ::testing::AssertionFailure() << "wrong pixel count";
  }
  for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
    const std::uint8_t* p = &image.rgba[i];
    if (has_alpha(format) && (p[0] != p[3] || p[1] != p[3] || p[2] != p[3])) {
      return ::testing::AssertionFailure()
             << "pixel " << i / 4 << " is " << +p[0] << "," << +p[1] << "," << +p[2] << ","
             << +p[3] << ", not premultiplied white";
    }
    if (!has_alpha(format) && p[3] != 255) {
      return ::testing::AssertionFailure() << "pixel " << i / 4 << " lost its opacity";
    }
    if ((format == PixelFormat::kGray || format == PixelFormat::kGrayAlpha) &&
        (p[0] != p[1] || p[1] != p[2])) {
      return ::testing::AssertionFailure() << "pixel " << i / 4 << " is no longer grey";
    }
  }
  return ::testing::AssertionSuccess();
}

// The same of a resampled image in its own format, in either alpha form.
::testing::AssertionResult holds_its_colours(const infrastructure::image::DecodedImage& image,
                                             ImageSize target, AlphaForm form) {
  if (image.width != target.width || image.height != target.height) {
    return ::testing::AssertionFailure() << "made " << image.width << "x" << image.height;
  }
  if (!has_alpha(image.format)) return ::testing::AssertionSuccess();
  const std::uint32_t channels = channel_count(image.format);
  const std::span<const std::uint8_t> samples = image.bytes();
  for (std::size_t i = 0; i < samples.size(); i += channels) {
    const std::uint8_t alpha = samples[i + channels - 1];
    const std::uint8_t expected =
        form == AlphaForm::kPremultiplied ? alpha : (alpha == 0 ? 0 : 255);
    for (std::uint32_t c = 0; c + 1 < channels; ++c) {
      if (samples[i + c] != expected) {
        return ::testing::AssertionFailure() << "pixel " << i / channels << " channel " << c
                                             << " is " << +samples[i + c] << " at alpha "
                                             << +alpha;
      }
    }
  }
  return ::testing::AssertionSuccess();
}

class FitEverySize : public ::testing::TestWithParam<PixelFormat> {};

INSTANTIATE_TEST_SUITE_P(Formats, FitEverySize,
                         ::testing::Values(PixelFormat::kGray, PixelFormat::kGrayAlpha,
                                           PixelFormat::kRgb, PixelFormat::kRgba),
                         [](const auto& info) {
                           switch (info.param) {
                             case PixelFormat::kGray:
                               return "Grey";
                             case PixelFormat::kGrayAlpha:
                               return "GreyAlpha";
                             case PixelFormat::kRgb:
                               return "Rgb";
                             case PixelFormat::kRgba:
                               return "Rgba";
                           }
                           return "Unknown";
                         });

TEST_P(FitEverySize, SmallSourcesFitEveryBoxOfEveryRatio) {
  const PixelFormat format = GetParam();
  for (std::uint32_t height = 1; height <= kLargestSmallSide; ++height) {
    for (std::uint32_t width = 1; width <= kLargestSmallSide; ++width) {
      const auto image = std::make_shared<const infrastructure::image::DecodedImage>(
          patterned(width, height, format));
      std::set<std::pair<std::uint32_t, std::uint32_t>> boxes;
      for (const double ratio : reduction_ratios()) {
        boxes.emplace(static_cast<std::uint32_t>(std::max(1.0, std::round(width / ratio))),
                      static_cast<std::uint32_t>(std::max(1.0, std::round(height / ratio))));
      }
      // One side bounding alone, down to a single pixel.
      boxes.emplace(1, kLargestTarget);
      boxes.emplace(kLargestTarget, 1);
      for (const auto& [box_width, box_height] : boxes) {
        const ColorImage fitted = decode_fit_color_image(image, box_width, box_height);
        ASSERT_LE(fitted.width, std::min(box_width, width))
            << width << "x" << height << " into " << box_width << "x" << box_height;
        ASSERT_LE(fitted.height, std::min(box_height, height))
            << width << "x" << height << " into " << box_width << "x" << box_height;
        ASSERT_GE(std::min(fitted.width, fitted.height), 1u);
        ASSERT_TRUE(holds_its_colours(fitted, format))
            << width << "x" << height << " into " << box_width << "x" << box_height;
      }
    }
  }
}

TEST_P(FitEverySize, PageSidesThroughBothFiltersAtEveryRatio) {
  const PixelFormat format = GetParam();
  constexpr std::uint32_t kAcross = 1;
  for (const std::uint32_t length : kPageSides) {
    // The 1 x 4000 page: its long side is 4000 (in kPageSides), its short side 1.
    const infrastructure::image::DecodedImage wide = patterned(length, kAcross, format);
    const infrastructure::image::DecodedImage tall = patterned(kAcross, length, format);
    for (const std::uint32_t target : targets_of(length)) {
      SCOPED_TRACE(::testing::Message() << length << " to " << target);
      const ImageSize across_width{target, kAcross};
      const ImageSize across_height{kAcross, target};
      // Pages and animations are filtered premultiplied; covers (area averaged) come back
      // straight.
      constexpr AlphaForm kPremultiplied = AlphaForm::kPremultiplied;
      ASSERT_TRUE(holds_its_colours(
          infrastructure::image::resample_triangle(wide, across_width, kPremultiplied),
          across_width, kPremultiplied));
      ASSERT_TRUE(holds_its_colours(
          infrastructure::image::resample_triangle(tall, across_height, kPremultiplied),
          across_height, kPremultiplied));
      for (const AlphaForm form : {AlphaForm::kPremultiplied, AlphaForm::kStraight}) {
        ASSERT_TRUE(holds_its_colours(
            infrastructure::image::resample_area_average(wide, across_width, form), across_width,
            form));
        ASSERT_TRUE(holds_its_colours(
            infrastructure::image::resample_area_average(tall, across_height, form),
            across_height, form));
      }
    }
  }
}

TEST_P(FitEverySize, WholePagesFitTheReaderWindowsBoxes) {
  const PixelFormat format = GetParam();
  // The page box of a reader window of 1050 x 760 and of sizes it is resized through.
  const ImageSize boxes[] = {{1050, 760}, {1130, 810}, {1280, 820}, {750, 550}, {1600, 1000}};
  const ImageSize pages[] = {{595, 842}, {1240, 1754}, {2480, 3508}, {1200, 1800}, {1, 4000}};
  for (const ImageSize page : pages) {
    const auto image = std::make_shared<const infrastructure::image::DecodedImage>(
        patterned(page.width, page.height, format));
    for (const ImageSize box : boxes) {
      SCOPED_TRACE(::testing::Message() << page.width << "x" << page.height << " into "
                                        << box.width << "x" << box.height);
      const ColorImage fitted = decode_fit_color_image(image, box.width, box.height);
      EXPECT_LE(fitted.width, box.width);
      EXPECT_LE(fitted.height, box.height);
      EXPECT_TRUE(holds_its_colours(fitted, format));
    }
  }
}

TEST_P(FitEverySize, CoversAndBackdropsOfEverySide) {
  const PixelFormat format = GetParam();
  // Covers (300 x 300, enlarged when smaller) and the library's 280 x 360 bound use the
  // area-averaging scaler; the backdrop fits into 320 x 320 up or down, then blurs.
  std::vector<ImageSize> sources;
  for (std::uint32_t side = 1; side <= kLargestSmallSide; ++side) {
    for (const std::uint32_t other : {1u, side, kLargestSmallSide}) {
      sources.push_back({side, other});
      sources.push_back({other, side});
    }
  }
  for (const std::uint32_t length : kPageSides) sources.push_back({length, 2});
  for (const std::uint32_t length : kPageSides) sources.push_back({2, length});
  for (const ImageSize source : sources) {
    SCOPED_TRACE(::testing::Message() << source.width << "x" << source.height);
    const infrastructure::image::DecodedImage image =
        patterned(source.width, source.height, format);
    for (const ImageSize box : {ImageSize{300, 300}, ImageSize{200, 200}}) {
      const ImageSize cover =
          infrastructure::image::thumbnail_size(source, box.width, box.height);
      ASSERT_LE(cover.width, box.width);
      ASSERT_LE(cover.height, box.height);
      ASSERT_TRUE(holds_its_colours(infrastructure::image::resample_area_average(image, cover),
                                    cover, AlphaForm::kStraight));
    }
    if (const auto bound = fitted_size(source, {280, 360})) {
      const ImageSize card = size_within(source, *bound);
      ASSERT_TRUE(holds_its_colours(
          infrastructure::image::resample_area_average(image, card, AlphaForm::kPremultiplied),
          card, AlphaForm::kPremultiplied));
    }
    const ColorImage backdrop = blurred_backdrop(image);
    ASSERT_LE(backdrop.width, kBackdropBox);
    ASSERT_LE(backdrop.height, kBackdropBox);
    ASSERT_EQ(std::max(backdrop.width, backdrop.height), kBackdropBox);
    for (std::size_t i = 0; i < backdrop.rgba.size(); i += 4) {
      const std::uint8_t* p = &backdrop.rgba[i];
      // Premultiplied white darkened by 90: 165 · a ÷ 255, the alpha blurred but kept.
      const int expected = has_alpha(format) ? (165 * p[3] + 127) / 255 : p[0];
      ASSERT_NEAR(p[0], expected, 1) << "alpha " << +p[3];
      if (format != PixelFormat::kRgb) {
        ASSERT_EQ(p[0], p[1]);
      }
      if (!has_alpha(format)) {
        ASSERT_EQ(p[3], 255);
      }
    }
  }
}

}  // namespace
}  // namespace tolvane::ui::textures
