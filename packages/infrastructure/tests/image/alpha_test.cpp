// Premultiplying against the plain rounded quotient, for every colour and alpha, and the test for
// opaque rows that lets a filter skip it.

#include "infrastructure/image/alpha.hpp"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace tolvane::infrastructure::image {
namespace {

// c · a ÷ 255 rounded, by division.
std::uint8_t rounded_product(std::uint32_t colour, std::uint32_t alpha) {
  return static_cast<std::uint8_t>((2 * colour * alpha + 255) / 510);
}

TEST(PremultiplyPixels, EveryColourAtEveryAlphaIsTheRoundedProduct) {
  // Every (colour, alpha) pair once, each colour channel of a pixel different, so that a swapped
  // or misplaced channel shows; run over counts that leave every kind of tail after whole vectors.
  constexpr std::uint32_t kPairs = 256 * 256;
  for (const PixelFormat format : {PixelFormat::kRgba, PixelFormat::kGrayAlpha}) {
    const std::uint32_t channels = channel_count(format);
    std::vector<std::uint8_t> in(std::size_t{kPairs} * channels);
    for (std::uint32_t i = 0; i < kPairs; ++i) {
      const std::uint32_t colour = i % 256;
      for (std::uint32_t c = 0; c + 1 < channels; ++c) {
        in[i * channels + c] = static_cast<std::uint8_t>(colour * (2 * c + 1) + c * 100);
      }
      in[i * channels + channels - 1] = static_cast<std::uint8_t>(i / 256);
    }
    for (const std::uint32_t count : {kPairs, kPairs - 1, kPairs - 7, 33U, 1U}) {
      SCOPED_TRACE(testing::Message() << channels << " channels, " << count << " pixels");
      std::vector<std::uint8_t> out(in.size(), 0xAB);
      premultiply_pixels(in.data(), out.data(), count, format);
      for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t alpha = in[i * channels + channels - 1];
        ASSERT_EQ(out[i * channels + channels - 1], alpha) << "pixel " << i;
        for (std::uint32_t c = 0; c + 1 < channels; ++c) {
          const std::uint8_t colour = in[i * channels + c];
          ASSERT_EQ(out[i * channels + c], rounded_product(colour, alpha))
              << "pixel " << i << " channel " << c << ": " << +colour << " at alpha " << +alpha;
        }
      }
      if (count < kPairs) {
        EXPECT_EQ(out[count * channels], 0xAB) << "wrote past the pixels";
      }
    }
  }
  for (std::uint32_t colour = 0; colour < 256; ++colour) {
    for (std::uint32_t alpha = 0; alpha < 256; ++alpha) {
      ASSERT_EQ(premultiplied_sample(static_cast<std::uint16_t>(colour),
                                     static_cast<std::uint16_t>(alpha)),
                rounded_product(colour, alpha));
    }
  }
}

TEST(AllOpaque, FindsTheOnePixelThatIsNot) {
  struct Case {
    const char* what;
    PixelFormat format;
    std::size_t pixels;
    std::size_t translucent;  // the pixel given alpha 254; `pixels` for none
    bool opaque;
  };
  const Case cases[] = {
      {"all opaque", PixelFormat::kRgba, 130, 130, true},
      {"the first pixel", PixelFormat::kRgba, 130, 0, false},
      {"the last of a group", PixelFormat::kRgba, 130, 63, false},
      {"the last pixel, in a short last group", PixelFormat::kRgba, 130, 129, false},
      {"grey, all opaque", PixelFormat::kGrayAlpha, 65, 65, true},
      {"grey, the last pixel", PixelFormat::kGrayAlpha, 65, 64, false},
      {"no pixels", PixelFormat::kRgba, 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::uint32_t channels = channel_count(c.format);
    // Colours of 254 too: only alpha counts.
    std::vector<std::uint8_t> pixels(c.pixels * channels, 254);
    for (std::size_t i = 0; i < c.pixels; ++i) {
      pixels[i * channels + channels - 1] = i == c.translucent ? 254 : 255;
    }
    EXPECT_EQ(all_opaque(pixels.data(), c.pixels, c.format), c.opaque);
  }
  const std::vector<std::uint8_t> dark(3 * 4, 0);
  EXPECT_TRUE(all_opaque(dark.data(), 4, PixelFormat::kRgb));
  EXPECT_TRUE(all_opaque(dark.data(), 4, PixelFormat::kGray));
}

}  // namespace
}  // namespace tolvane::infrastructure::image
