/*
 * Encodes a small RGBA picture with encode_png_rgba, decodes it again and compares the pixels,
 * then checks the exact texts of the refusals.
 */
#include "infrastructure/image/png_encoder.hpp"

#include <gtest/gtest.h>

#include "infrastructure/testing/pdf_fixtures.hpp"

namespace tolvane::infrastructure::image {
namespace {

TEST(PngEncoder, RoundTripsRgbaWithEveryFilter) {
  const std::uint32_t width = 7, height = 5;
  std::vector<std::uint8_t> rgba(width * height * 4);
  // The 140 bytes are all different, since 37 is odd and the values repeat only after 256 steps.
  for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<std::uint8_t>(i * 37);
  for (PngRowFilter filter : {PngRowFilter::None, PngRowFilter::Sub, PngRowFilter::Up,
                              PngRowFilter::Average, PngRowFilter::Paeth}) {
    // Level 0 stores without compressing, 1 and 9 are the ends of zlib's compressing range.
    for (int level : {0, 1, 9}) {
      auto png = encode_png_rgba(rgba, width, height, {level, filter});
      ASSERT_TRUE(png) << png.error();
      auto decoded = testing::decode_png(*png);
      ASSERT_TRUE(decoded);
      EXPECT_EQ(decoded->width, width);
      EXPECT_EQ(decoded->height, height);
      EXPECT_EQ(decoded->rgba, rgba);
    }
  }
}

TEST(PngEncoder, RefusesMismatchedInput) {
  std::vector<std::uint8_t> rgba(16);
  EXPECT_EQ(encode_png_rgba(rgba, 2, 3, {}).error(),
            "16 bytes given for 2x3 RGBA pixels (24 expected)");
  EXPECT_EQ(encode_png_rgba({}, 0, 0, {}).error(), "invalid image size 0x0");
  // Here 2 x 2 x 4 matches the 16 bytes, so the level is the only thing left to refuse.
  EXPECT_EQ(encode_png_rgba(rgba, 2, 2, {10, PngRowFilter::None}).error(), "invalid zlib level 10");
}

}  // namespace
}  // namespace tolvane::infrastructure::image
