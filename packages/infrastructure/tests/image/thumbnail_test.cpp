// Thumbnails: the fitted sizes, the area-averaging rule, the lossless WebP container, and the
// reduced JPEG decode against the full one.

#include "infrastructure/image/thumbnail.hpp"

#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <webp/decode.h>

#include "infrastructure/testing/test_images.hpp"

namespace tolvane::infrastructure::image {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using upscale::make_image;
using upscale::sample_of;

// RIFF stores its numbers little-endian: the bytes 1, 2, 0, 0 give 513. Each byte is widened to 32
// unsigned bits first, so shifting the top one by 24 cannot run into a sign bit.
std::uint32_t read_le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

// A RIFF "WEBP" file holding exactly one chunk, "VP8L" (padded to even), and nothing after it.
void expect_only_vp8l_chunk(const std::vector<std::uint8_t>& webp) {
  // The 20 bytes are the 12-byte RIFF header and the 8-byte chunk header, all read below. A failed
  // ASSERT leaves only this helper; the calling test goes on.
  ASSERT_GE(webp.size(), 20U);
  EXPECT_EQ(std::string(webp.begin(), webp.begin() + 4), "RIFF");
  // The RIFF size counts what follows the tag and the size field itself, hence 8 less than the
  // file.
  EXPECT_EQ(read_le32(webp.data() + 4), webp.size() - 8);
  EXPECT_EQ(std::string(webp.begin() + 8, webp.begin() + 12), "WEBP");
  EXPECT_EQ(std::string(webp.begin() + 12, webp.begin() + 16), "VP8L");
  const std::uint32_t chunk = read_le32(webp.data() + 16);
  // An odd payload has one padding byte that its length does not count: 101 gives 20 + 101 + 1 =
  // 122. Equality with the file size leaves no room for a second chunk.
  EXPECT_EQ(20 + chunk + (chunk & 1), webp.size());
  WebPBitstreamFeatures features;
  ASSERT_EQ(WebPGetFeatures(webp.data(), webp.size(), &features), VP8_STATUS_OK);
  EXPECT_EQ(features.format, 2) << "not lossless";
  EXPECT_FALSE(features.has_animation);
}

// Pixels are four bytes each, with rows packed one after the other. A failed decode leaves the
// vector empty.
struct Rgba {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
};

Rgba decode_webp_rgba(const std::vector<std::uint8_t>& webp) {
  Rgba out;
  std::uint8_t* pixels = WebPDecodeRGBA(webp.data(), webp.size(), &out.width, &out.height);
  // ASSERT macros need a function that returns void, so this records the failure and the next line
  // returns by hand.
  EXPECT_NE(pixels, nullptr);
  if (pixels == nullptr) return out;
  // The width is widened before the multiplication, so the product is not formed in int. The bytes
  // are copied because the decoder's buffer has to go back through WebPFree.
  out.pixels.assign(pixels, pixels + std::size_t(out.width) * out.height * 4);
  WebPFree(pixels);
  return out;
}

TEST(ThumbnailSize, FitsTheBoxKeepingTheAspectRatio) {
  struct Case {
    ImageSize source;
    ImageSize expected;
  };
  // The smaller of the two side ratios scales both sides. For 150 x 200 the ratios are 2 and 1.5,
  // so 1.5 gives 225 x 300; for 1 x 10000 the scale 0.03 would leave a width of 0, which is raised
  // to 1.
  const Case cases[] = {
      {{1000, 1500}, {200, 300}}, {{333, 500}, {200, 300}},  // 199.8 rounds to 200
      {{150, 200}, {225, 300}},                              // enlarged to fill one side
      {{1, 10000}, {1, 300}},                                // a side never drops below 1
      {{300, 300}, {300, 300}},   {{3000, 2000}, {300, 200}}, {{5, 2}, {300, 120}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(thumbnail_size(c.source, 300, 300), c.expected)
        << c.source.width << "x" << c.source.height;
  }
  // Halves round away from zero: 3 x 0.5 = 1.5 gives 2.
  EXPECT_EQ(thumbnail_size({3, 4}, 2, 2), (ImageSize{2, 2}));
  // An empty box does not give an empty thumbnail: both sides come out as 0 and are raised to 1.
  EXPECT_EQ(thumbnail_size({7, 7}, 0, 0), (ImageSize{1, 1}));
}

TEST(MakeThumbnail, WritesTheFittedSizeAsALosslessVp8lChunkAlone) {
  const std::pair<ImageSize, ImageSize> cases[] = {
      {{1000, 1500}, {200, 300}}, {{333, 500}, {200, 300}}, {{150, 200}, {225, 300}},
      {{1, 10000}, {1, 300}},     {{300, 300}, {300, 300}},
  };
  for (const auto& [source, expected] : cases) {
    SCOPED_TRACE(::testing::Message() << source.width << "x" << source.height);
    const DecodedImage image =
        make_image(source.width, source.height, PixelFormat::kRgb,
                   [](std::uint32_t x, std::uint32_t y, std::uint32_t c) {
                     return static_cast<std::uint8_t>((x * 7 + y * 3 + c * 50) & 0xFF);
                   });
    auto webp = make_thumbnail(image, 300, 300);
    ASSERT_TRUE(webp.has_value()) << webp.error();
    expect_only_vp8l_chunk(*webp);
    int width = 0;
    int height = 0;
    // The size is read from the file itself, so it is the encoded picture that has to fit, not
    // just the value computed by thumbnail_size.
    ASSERT_TRUE(WebPGetInfo(webp->data(), webp->size(), &width, &height));
    EXPECT_EQ(ImageSize(width, height), expected);
  }
}

TEST(ResampleAreaAverage, TakesRoundedBlockMeansAndBlendsWhereBlocksAreEmpty) {
  struct Case {
    std::vector<std::uint8_t> row;
    std::uint32_t target;
    std::vector<std::uint8_t> expected;
  };
  // Here r is the source width over the target width, and block edges are rounded up: 2.5 becomes
  // 3, so no source pixel is split or counted twice. In the third case target pixel 1 lies halfway
  // between 10 and 21, and 15.5 rounds to 16.
  const Case cases[] = {
      // r = 2: blocks [0,2) and [2,4); 35.5 rounds up.
      {{10, 20, 30, 41}, 2, {15, 36}},
      // r = 2.5: blocks [0,3) and [3,5).
      {{0, 3, 6, 100, 200}, 2, {3, 150}},
      // r = 0.5: blocks of one pixel at 0 and 2, blends at positions 0.5 and 1.5 (the last
      // pixel stands for its missing right neighbour).
      {{10, 21}, 4, {10, 16, 21, 21}},
      {{9}, 3, {9, 9, 9}},
  };
  for (const Case& c : cases) {
    const auto width = static_cast<std::uint32_t>(c.row.size());
    const DecodedImage row =
        make_image(width, 1, PixelFormat::kGray,
                   [&](std::uint32_t x, std::uint32_t, std::uint32_t) { return c.row[x]; });
    // The height stays 1, so only the horizontal step can change the values.
    const DecodedImage out = resample_area_average(row, {c.target, 1});
    ASSERT_EQ(out.width, c.target);
    EXPECT_EQ(std::vector<std::uint8_t>(out.bytes().begin(), out.bytes().end()), c.expected);
  }
}

TEST(ResampleAreaAverage, AveragesTwoDimensionalBlocksWithColourWeightedByAlpha) {
  // 4 x 4 RGBA into 2 x 2: each target pixel is the mean of a 2 x 2 block, its alpha plainly,
  // its colours weighted by alpha (within the rounding of premultiplied 8-bit samples). The
  // second row is opaque, so each block of rows has one row taken as it is.
  const auto alpha_at = [](std::uint32_t x, std::uint32_t y) {
    // The lowest value is 255 - 30 - 120 = 105 at x 3, y 3, so alpha is never 0 and the division
    // by it further down is defined.
    return y == 1 ? 255 : 255 - x * 10 - y * 40;
  };
  const DecodedImage image = make_image(
      4, 4, PixelFormat::kRgba, [&](std::uint32_t x, std::uint32_t y, std::uint32_t c) {
        return static_cast<std::uint8_t>(c == 3 ? alpha_at(x, y) : x * 60 + y * 5 + c);
      });
  // The form decides how the result is stored; the source holds straight alpha in both rounds.
  for (const AlphaForm form : {AlphaForm::kStraight, AlphaForm::kPremultiplied}) {
    const DecodedImage out = resample_area_average(image, {2, 2}, form);
    ASSERT_EQ(out.format, PixelFormat::kRgba);
    for (std::uint32_t y = 0; y < 2; ++y) {
      for (std::uint32_t x = 0; x < 2; ++x) {
        // The expected values are worked out in floating point straight from the four source
        // pixels, independent of the 8-bit steps inside the resampler.
        double alpha = 0;
        double weighted[3] = {};
        for (std::uint32_t sy = 2 * y; sy < 2 * y + 2; ++sy) {
          for (std::uint32_t sx = 2 * x; sx < 2 * x + 2; ++sx) {
            alpha += alpha_at(sx, sy) / 4.0;
            for (std::uint32_t c = 0; c < 3; ++c) {
              weighted[c] += sample_of(image, sx, sy, c) * alpha_at(sx, sy) / 4.0;
            }
          }
        }
        // Alpha has to match exactly, with halves rounded up. The first block holds 255, 245, 255
        // and 255, whose mean 252.5 gives 253.
        EXPECT_EQ(sample_of(out, x, y, 3), static_cast<std::uint8_t>(std::floor(alpha + 0.5)));
        for (std::uint32_t c = 0; c < 3; ++c) {
          // weighted is the mean of colour times alpha. Dividing by the block's alpha gives back
          // the plain colour; dividing by 255 leaves the colour multiplied by alpha.
          const double expected = form == AlphaForm::kStraight ? weighted[c] / alpha
                                                               : weighted[c] / 255;
          EXPECT_NEAR(sample_of(out, x, y, c), expected, 1.5) << x << "," << y << " " << c;
        }
      }
    }
  }
  // Opaque white beside transparent black stays white where anything covers it.
  const DecodedImage edge =
      make_image(4, 1, PixelFormat::kGrayAlpha, [](std::uint32_t x, std::uint32_t, std::uint32_t) {
        // The channel is ignored, so even pixels are white and opaque, odd ones black and
        // transparent.
        return static_cast<std::uint8_t>(x % 2 == 0 ? 255 : 0);
      });
  // Each pair has a mean alpha of 127.5, stored as 128. An unweighted mean would have turned the
  // grey to 128 as well.
  const DecodedImage halved = resample_area_average(edge, {2, 1});
  EXPECT_EQ(std::vector<std::uint8_t>(halved.bytes().begin(), halved.bytes().end()),
            (std::vector<std::uint8_t>{255, 128, 255, 128}));
}

TEST(ResampleAreaAverage, AveragesBlocksWhoseSumsOutgrow32Bits) {
  // White averaged into one pixel: 255 · 4104² is the largest sum within 32 bits, 255 · 4105²
  // is past it and must be summed otherwise, not wrapped.
  for (const std::uint32_t side : {4104U, 4105U}) {
    SCOPED_TRACE(side);
    auto pixels = std::make_shared<std::uint8_t[]>(std::size_t{side} * side);
    std::fill_n(pixels.get(), std::size_t{side} * side, 255);
    // The pixel pointer is moved into the image, so pixels must not be used after this call.
    const DecodedImage out =
        resample_area_average({side, side, PixelFormat::kGray, std::move(pixels)}, {1, 1});
    EXPECT_EQ(sample_of(out, 0, 0, 0), 255);
  }
}

TEST(MakeThumbnail, KeepsAlphaAndSpreadsGreyOverColour) {
  const DecodedImage rgba =
      make_image(40, 60, PixelFormat::kRgba, [](std::uint32_t x, std::uint32_t y, std::uint32_t c) {
        // Alpha starts at 0 in the top left corner and varies over the picture, so mixed-up or
        // dropped alpha would show.
        return static_cast<std::uint8_t>(c == 3 ? x * 6 + y : x * 5 + c * 40);
      });
  auto webp = make_thumbnail(rgba, 20, 20);
  ASSERT_TRUE(webp.has_value()) << webp.error();
  expect_only_vp8l_chunk(*webp);
  // 40 x 60 fits a box of 20 as 13.33 x 20, so 13 x 20. The resampler itself is the reference
  // here: lossless encoding must hand back its output byte for byte, and its arithmetic is checked
  // in the tests above.
  const DecodedImage expected = resample_area_average(rgba, {13, 20});
  const Rgba back = decode_webp_rgba(*webp);
  ASSERT_EQ(back.width, 13);
  ASSERT_EQ(back.height, 20);
  for (std::size_t i = 0; i < back.pixels.size(); i += 4) {
    EXPECT_EQ(back.pixels[i + 3], expected.pixels[i + 3]) << "alpha at " << i / 4;
    // Colour under a fully transparent pixel is the encoder's to choose.
    if (expected.pixels[i + 3] == 0) continue;
    for (std::size_t c = 0; c < 3; ++c) EXPECT_EQ(back.pixels[i + c], expected.pixels[i + c]);
  }

  const DecodedImage grey =
      make_image(30, 30, PixelFormat::kGray, [](std::uint32_t x, std::uint32_t y, std::uint32_t) {
        return static_cast<std::uint8_t>(x * 8 + y);
      });
  // The box equals the picture, so nothing is resized and source pixel i / 4 can be compared
  // directly. Grey has to appear in all three colour channels, with opaque alpha.
  auto grey_webp = make_thumbnail(grey, 30, 30);
  ASSERT_TRUE(grey_webp.has_value()) << grey_webp.error();
  const Rgba grey_back = decode_webp_rgba(*grey_webp);
  for (std::size_t i = 0; i < grey_back.pixels.size(); i += 4) {
    ASSERT_EQ(grey_back.pixels[i], grey.pixels[i / 4]);
    ASSERT_EQ(grey_back.pixels[i + 1], grey.pixels[i / 4]);
    ASSERT_EQ(grey_back.pixels[i + 2], grey.pixels[i / 4]);
    ASSERT_EQ(grey_back.pixels[i + 3], 255);
  }
}

TEST(MakeThumbnail, ReportsWhatFailed) {
  const DecodedImage image =
      make_image(2, 1, PixelFormat::kRgb,
                 [](std::uint32_t, std::uint32_t, std::uint32_t) { return std::uint8_t{1}; });
  // 20000 x 10000 is past WebP's limit; refused before the enlarged copy is made.
  auto too_large = make_thumbnail(image, 20000, 20000);
  ASSERT_FALSE(too_large.has_value());
  EXPECT_EQ(too_large.error(), "Failed to encode thumbnail: 20000x10000 exceeds WebP's 16383");

  const std::vector<std::uint8_t> garbage = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'g'};
  auto not_an_image = make_thumbnail_from_bytes(garbage, 300, 300);
  ASSERT_FALSE(not_an_image.has_value());
  // Only the prefix is fixed, as the rest of the message depends on what the decoder reports.
  EXPECT_THAT(not_an_image.error(), StartsWith("Failed to load image: "));
}

// A page-like picture: smooth gradients with a little seeded noise, as a JPEG of quality 90.
std::vector<std::uint8_t> jpeg_page(int width, int height) {
  std::vector<std::uint8_t> rgb(std::size_t(width) * height * 3);
  // A fixed start value and unsigned wrapping give the same page on every run.
  std::uint32_t noise = 12345;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      noise = noise * 1103515245 + 12345;
      std::uint8_t* p = &rgb[(std::size_t(y) * width + x) * 3];
      p[0] = static_cast<std::uint8_t>(x * 255 / width);
      p[1] = static_cast<std::uint8_t>(y * 255 / height);
      // Takes the noise from the upper bits, because the low bits of such a generator repeat after
      // a few steps. Blue ends up between 128 and 159, so it cannot wrap.
      p[2] = static_cast<std::uint8_t>(128 + ((noise >> 16) % 32));
    }
  }
  tjhandle handle = tjInitCompress();
  // A null pointer with size 0 lets TurboJPEG allocate the output, which must then be released
  // with tjFree.
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // The pitch of 0 means tightly packed rows, as the rgb vector holds them.
  EXPECT_EQ(
      tjCompress2(handle, rgb.data(), width, 0, height, TJPF_RGB, &out, &size, TJSAMP_420, 90, 0),
      0);
  // The bytes must be copied before tjFree releases the buffer they lie in.
  std::vector<std::uint8_t> bytes(out, out + size);
  tjFree(out);
  tjDestroy(handle);
  return bytes;
}

TEST(DecodeImageAtLeast, ReducesAJpegAsFarAsTheTargetAllows) {
  const std::vector<std::uint8_t> jpeg = jpeg_page(2000, 3000);
  struct Case {
    ImageSize at_least;
    ImageSize expected;
  };
  // The strongest reduction that keeps both sides at or above the target wins. 1/8 of 2000 x 3000
  // is 250 x 375, enough for 200 x 300 but too narrow for a width of 300. Asking for 1001 misses
  // the half size by one pixel and forces the full decode.
  const Case cases[] = {
      {{200, 300}, {250, 375}},      // 1/8
      {{300, 300}, {500, 750}},      // 1/4: 1/8 gives 250 wide
      {{1000, 1500}, {1000, 1500}},  // 1/2
      {{1001, 1500}, {2000, 3000}},  // none
  };
  for (const Case& c : cases) {
    auto image = decode_image_at_least(jpeg, c.at_least);
    ASSERT_TRUE(image.has_value()) << image.error();
    EXPECT_EQ(ImageSize(image->width, image->height), c.expected);
    const bool reduced = c.expected.width != 2000;
    // reduced_from carries the size in the file and is set only when the decode was reduced, so a
    // caller can tell the two apart.
    EXPECT_EQ(image->reduced_from, reduced ? std::optional(ImageSize{2000, 3000}) : std::nullopt);
  }
  // Other formats decode whole.
  const DecodedImage grey = make_image(
      64, 64, PixelFormat::kGray,
      [](std::uint32_t x, std::uint32_t, std::uint32_t) { return static_cast<std::uint8_t>(x); });
  auto webp = make_thumbnail(grey, 64, 64);
  ASSERT_TRUE(webp.has_value());
  // A box of 8 x 8 would allow a reduction to 1/8, yet the WebP comes back at 64 x 64 with no
  // original size noted.
  auto whole = decode_for_thumbnail(*webp, 8, 8);
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(ImageSize(whole->width, whole->height), (ImageSize{64, 64}));
  EXPECT_EQ(whole->reduced_from, std::nullopt);
}

TEST(DecodeForThumbnail, GivesThumbnailsCloseToTheFullDecodeAtTheOriginalsSize) {
  // 1001 x 1500 fits 300 as 200 x 300; its 1/4 decode (251 x 375) alone would give 201 x 300.
  const std::vector<std::uint8_t> jpeg = jpeg_page(1001, 1500);
  auto reduced = decode_for_thumbnail(jpeg, 300, 300);
  auto full = decode_image(jpeg);
  ASSERT_TRUE(reduced.has_value() && full.has_value());
  // A quarter of 1001 is 250.25, and the reduced decode rounds it up to 251.
  ASSERT_EQ(ImageSize(reduced->width, reduced->height), (ImageSize{251, 375}));
  // make_thumbnail receives only the reduced picture, so the width of 200 has to come from the
  // original size that travels with it in reduced_from.
  auto from_reduced_webp = make_thumbnail(*reduced, 300, 300);
  ASSERT_TRUE(from_reduced_webp.has_value());
  const Rgba from_reduced = decode_webp_rgba(*from_reduced_webp);
  ASSERT_EQ(ImageSize(from_reduced.width, from_reduced.height), (ImageSize{200, 300}));

  // The reference takes the long way: full decode, then one averaging step to the same 200 x 300,
  // with no WebP in between.
  const DecodedImage from_full = resample_area_average(*full, {200, 300});
  double total = 0;
  int largest = 0;
  for (std::size_t i = 0; i < std::size_t{200} * 300; ++i) {
    for (std::size_t c = 0; c < 3; ++c) {
      // The strides differ: the decoded WebP has four bytes per pixel, the full JPEG decode three.
      const int difference =
          std::abs(int(from_reduced.pixels[4 * i + c]) - int(from_full.pixels[3 * i + c]));
      total += difference;
      largest = std::max(largest, difference);
    }
  }
  // The mean runs over 180000 samples and limits the overall drift, while the largest difference
  // catches a single bad spot that the mean would hide.
  const double mean = total / (200.0 * 300 * 3);
  EXPECT_LT(mean, 2.0);
  EXPECT_LE(largest, 24);
  // The checks above do not stop the test, so both figures reach the test report even when a bound
  // is missed.
  RecordProperty("mean_difference", std::to_string(mean));
  RecordProperty("largest_difference", std::to_string(largest));
}

}  // namespace
}  // namespace tolvane::infrastructure::image
