/*
 * Encodes generated pictures with encode_jpeg and reads the results back through decode_image, so
 * size, channels and pixel values are judged from the finished file. A small smooth picture covers
 * the accepted pixel formats, a noisy one covers long output, and a table covers the refusals. The
 * encoder reports failure through its return value, so each test asserts has_value() before it
 * touches the bytes or the error text.
 */
#include "infrastructure/image/jpeg_encode.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "infrastructure/testing/test_images.hpp"

namespace tolvane::infrastructure::image {
namespace {

using upscale::make_image;

// Channel 3 is a constant 40, far from opaque. The colours wrap past 255: x 32, y 16, c 2 gives
// 340, stored as 84.
std::uint8_t smooth(std::uint32_t x, std::uint32_t y, std::uint32_t c) {
  return static_cast<std::uint8_t>(c == 3 ? 40 : x * 6 + y * 3 + c * 50);
}

// Looks for 0xFF followed by the marker byte anywhere in the file. Compressed pixel data cannot
// imitate a frame marker, because JPEG puts a zero byte after each 0xFF data byte there.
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
    // JPEG is lossy, hence the tolerance. The first sample should be near 0; swapped channels
    // would bring the blue value, 100, to this place.
    EXPECT_NEAR(back->pixels[0], smooth(0, 0, 0), 4);
  }
}

// Noise at quality 100 makes a file several times larger than the first reservation and than
// the block the encoder writes through: every block must land whole and in order.
TEST(EncodeJpeg, AFileLargerThanItsReservationComesOutWhole) {
  // Hashes the position and channel, so neighbouring samples are unrelated and compress badly.
  // Unsigned overflow wraps by definition, which keeps the picture the same on every run.
  const auto noise = [](std::uint32_t x, std::uint32_t y, std::uint32_t c) {
    std::uint32_t h = (x * 73'856'093U) ^ (y * 19'349'663U) ^ (c * 83'492'791U);
    h ^= h >> 13;
    h *= 0x5bd1e995U;
    return static_cast<std::uint8_t>(h >> 24);
  };
  const DecodedImage picture = make_image(256, 192, PixelFormat::kRgb, noise);
  const auto jpeg = encode_jpeg(picture, 100);
  ASSERT_TRUE(jpeg.has_value()) << jpeg.error();
  // The bound is 4 x 12288 = 49152 bytes, one per pixel. A smaller file would not reach the case
  // this test is about.
  ASSERT_GT(jpeg->size(), 4 * (256u * 192u / 4));
  // The end marker must be the last two bytes, which a file cut short would lack.
  EXPECT_EQ((std::vector<std::uint8_t>(jpeg->end() - 2, jpeg->end())),
            (std::vector<std::uint8_t>{0xFF, 0xD9}));
  const auto back = decode_image(*jpeg);
  ASSERT_TRUE(back.has_value()) << back.error();
  ASSERT_EQ(back->width, 256u);
  ASSERT_EQ(back->height, 192u);
  // Luminance at full resolution keeps the noise; a lost or repeated block would not.
  double error = 0;
  for (std::uint32_t y = 0; y < 192; ++y) {
    for (std::uint32_t x = 0; x < 256; ++x) {
      // Rows are packed at three bytes per pixel: x 2, y 1, c 1 reads sample (256 + 2) * 3 + 1 =
      // 775.
      const auto at = [&](const DecodedImage& image, std::uint32_t c) {
        return static_cast<double>(image.pixels[(std::size_t{y} * 256 + x) * 3 + c]);
      };
      const auto luma = [&](const DecodedImage& image) {
        return 0.299 * at(image, 0) + 0.587 * at(image, 1) + 0.114 * at(image, 2);
      };
      error += std::abs(luma(*back) - luma(picture));
    }
  }
  // A mean over all 49152 pixels, so single pixels may be further off than 2 levels.
  EXPECT_LT(error / (256.0 * 192.0), 2.0);
}

TEST(EncodeJpeg, RefusesWhatNoJpegHolds) {
  struct Case {
    DecodedImage picture;
    std::string error;
  };
  // Each picture breaks one rule. The grey one has a fine size but the wrong format, 65501 is one
  // past the longest side, and the empty one carries no pixel pointer, so it has to be refused on
  // its size.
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
