#include "infrastructure/image/jpeg_encode.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "infrastructure/testing/test_images.hpp"

namespace tolvane::infrastructure::image {
namespace {

using upscale::make_image;

std::uint8_t smooth(std::uint32_t x, std::uint32_t y, std::uint32_t c) {
  return static_cast<std::uint8_t>(c == 3 ? 40 : x * 6 + y * 3 + c * 50);
}

bool holds_marker(const std::vector<std::uint8_t>& jpeg, std::uint8_t marker) {
  const std::vector<std::uint8_t> pair{0xFF, marker};
  return std::search(jpeg.begin(), jpeg.end(), pair.begin(), pair.end()) != jpeg.end();
}

TEST(EncodeJpeg, RgbAndRgbaBecomeBaselineJpegsOfTheirSizeWithoutAlpha) {
  for (const PixelFormat format : {PixelFormat::kRgb, PixelFormat::kRgba}) {
    SCOPED_TRACE(static_cast<int>(format));
    const DecodedImage picture = make_image(33, 17, format, smooth);
    const auto jpeg = encode_jpeg(picture, 92);
    ASSERT_TRUE(jpeg.has_value()) << jpeg.error();
    EXPECT_EQ((std::vector<std::uint8_t>(jpeg->begin(), jpeg->begin() + 2)),
              (std::vector<std::uint8_t>{0xFF, 0xD8}));
    // Baseline (SOF0), never progressive (SOF2).
    EXPECT_TRUE(holds_marker(*jpeg, 0xC0));
    EXPECT_FALSE(holds_marker(*jpeg, 0xC2));
    const auto back = decode_image(*jpeg);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(back->width, 33u);
    EXPECT_EQ(back->height, 17u);
    EXPECT_EQ(channel_count(back->format), 3u);
    EXPECT_NEAR(back->pixels[0], smooth(0, 0, 0), 4);
  }
}

TEST(EncodeJpeg, RefusesWhatNoJpegHolds) {
  struct Case {
    DecodedImage picture;
    std::string error;
  };
  const Case cases[] = {
      {make_image(4, 4, PixelFormat::kGray, smooth), "JPEG encoding takes RGB or RGBA pixels"},
      {make_image(65'501, 1, PixelFormat::kRgb, smooth),
       "a 65501x1 picture does not fit a JPEG file (sides 1 to 65500)"},
      {DecodedImage{0, 5, PixelFormat::kRgb, nullptr},
       "a 0x5 picture does not fit a JPEG file (sides 1 to 65500)"},
  };
  for (const Case& c : cases) {
    const auto jpeg = encode_jpeg(c.picture, 92);
    ASSERT_FALSE(jpeg.has_value());
    EXPECT_EQ(jpeg.error(), c.error);
  }
}

}  // namespace
}  // namespace tolvane::infrastructure::image
