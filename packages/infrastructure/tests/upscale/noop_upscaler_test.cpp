/*
 * Checks the upscaler that works without a GPU: it reports itself unavailable and counts no
 * devices, yet still answers an upscale with an image twice as wide and high in the source's own
 * format.
 */
#include "infrastructure/upscale/noop_upscaler.hpp"

#include <gtest/gtest.h>

#include "infrastructure/testing/test_images.hpp"

namespace tolvane::infrastructure::upscale {
namespace {

using image::PixelFormat;

TEST(NoopUpscaler, IsUnavailableAndSeesNoGpu) {
  NoopUpscaler engine;
  EXPECT_FALSE(engine.is_available());
  EXPECT_EQ(engine.gpu_count(), 0u);
  // Nothing was upscaled before, so this only asks that a release with nothing to give back
  // returns normally.
  engine.release();
}

TEST(NoopUpscaler, DoublesEachSideByRepeatingPixelsInTheSameFormat) {
  NoopUpscaler engine;
  for (const PixelFormat format :
       {PixelFormat::kGray, PixelFormat::kGrayAlpha, PixelFormat::kRgb, PixelFormat::kRgba}) {
    for (const auto& [width, height] : {std::pair{1u, 1u}, std::pair{3u, 2u}}) {
      SCOPED_TRACE(::testing::Message()
                   << static_cast<int>(format) << " " << width << "x" << height);
      const image::DecodedImage input = make_image(width, height, format, distinct_sample);
      const auto output = engine.upscale(input, 0, 0);
      ASSERT_TRUE(output.has_value());
      EXPECT_EQ(output->width, 2 * width);
      EXPECT_EQ(output->height, 2 * height);
      EXPECT_EQ(output->format, format);
      ASSERT_NE(output->pixels, nullptr);
      const std::uint32_t channels = image::channel_count(format);
      for (std::uint32_t y = 0; y < output->height; ++y) {
        for (std::uint32_t x = 0; x < output->width; ++x) {
          for (std::uint32_t c = 0; c < channels; ++c) {
            // Integer halving maps each 2x2 output block to one source pixel: in the 3x2 case,
            // outputs (4,2) and (5,3) both expect the sample of (2,1).
            ASSERT_EQ(sample_of(*output, x, y, c), distinct_sample(x / 2, y / 2, c))
                << x << "," << y << "," << c;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace tolvane::infrastructure::upscale
