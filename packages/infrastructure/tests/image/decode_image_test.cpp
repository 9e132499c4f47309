// decode_image over images made by real tools (tests/fixtures/images/make_image_fixtures.py),
// each compared with the pixels it was made from.

#include "infrastructure/image/decode_image.hpp"

#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "infrastructure/testing/image_fixtures.hpp"

namespace tolvane::infrastructure::image {
namespace {

using ::testing::HasSubstr;
using testing::image_fixture_path;
using testing::load_image_fixture;

struct Pam {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t depth = 0;
  std::vector<std::uint8_t> samples;
};

Pam read_pam(const std::string& fixture) {
  std::ifstream in(image_fixture_path("expected/" + fixture + ".pam"), std::ios::binary);
  EXPECT_TRUE(in.good()) << "no expected pixels for " << fixture;
  Pam pam;
  std::string line;
  while (std::getline(in, line) && line != "ENDHDR") {
    std::istringstream fields(line);
    std::string key;
    fields >> key;
    if (key == "WIDTH") fields >> pam.width;
    if (key == "HEIGHT") fields >> pam.height;
    if (key == "DEPTH") fields >> pam.depth;
  }
  pam.samples.assign(std::istreambuf_iterator<char>(in), {});
  return pam;
}

// Peak signal-to-noise ratio over every sample; infinity when equal.
double psnr(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  double squared = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const double d = double(a[i]) - double(b[i]);
    squared += d * d;
  }
  if (squared == 0) return std::numeric_limits<double>::infinity();
  return 10 * std::log10(255.0 * 255.0 * double(a.size()) / squared);
}

constexpr double kExact = std::numeric_limits<double>::infinity();

struct Decodes {
  const char* fixture;
  std::uint32_t width;
  std::uint32_t height;
  PixelFormat format;
  double min_psnr;  // kExact for lossless formats
};

const Decodes kDecodes[] = {
    {"baseline.jpg", 123, 77, PixelFormat::kRgb, 30},
    {"progressive.jpg", 96, 131, PixelFormat::kRgb, 30},
    {"cjpeg.jpg", 64, 48, PixelFormat::kRgb, 30},
    {"grey.jpg", 64, 48, PixelFormat::kGray, 30},
    {"cmyk-adobe.jpg", 64, 48, PixelFormat::kRgb, 28},
    {"cmyk-plain.jpg", 64, 48, PixelFormat::kRgb, 28},
    {"rgb.png", 150, 97, PixelFormat::kRgb, kExact},
    {"rgb16.png", 64, 48, PixelFormat::kRgb, kExact},
    {"palette-trns.png", 64, 48, PixelFormat::kRgba, kExact},
    {"grey-alpha.png", 64, 48, PixelFormat::kGrayAlpha, kExact},
    {"interlaced.png", 64, 48, PixelFormat::kRgba, kExact},
    {"animated.gif", 90, 60, PixelFormat::kRgba, kExact},
    {"photo.webp", 64, 48, PixelFormat::kRgb, 30},
    {"exact.webp", 64, 48, PixelFormat::kRgb, kExact},
    {"alpha.webp", 64, 48, PixelFormat::kRgba, kExact},
    {"animated.webp", 64, 48, PixelFormat::kRgba, kExact},
    {"little-endian.tif", 40, 30, PixelFormat::kRgba, kExact},
    {"big-endian.tif", 40, 30, PixelFormat::kRgba, kExact},
    {"rgb16.tif", 64, 48, PixelFormat::kRgba, kExact},
    {"bottom-up.bmp", 41, 29, PixelFormat::kRgb, kExact},
    {"top-down.bmp", 41, 29, PixelFormat::kRgb, kExact},
    {"picture.jp2", 64, 48, PixelFormat::kRgb, kExact},
    {"codestream.j2k", 64, 48, PixelFormat::kRgb, kExact},
};

TEST(DecodeImage, EveryFixtureGivesItsSizeFormatAndPixels) {
  for (const auto& d : kDecodes) {
    const auto image = decode_image(load_image_fixture(d.fixture));
    ASSERT_TRUE(image.has_value()) << d.fixture << ": " << image.error();
    EXPECT_EQ(image->width, d.width) << d.fixture;
    EXPECT_EQ(image->height, d.height) << d.fixture;
    EXPECT_EQ(image->format, d.format) << d.fixture;
    const Pam expected = read_pam(d.fixture);
    ASSERT_EQ(expected.width, image->width) << d.fixture;
    ASSERT_EQ(expected.height, image->height) << d.fixture;
    ASSERT_EQ(expected.depth, channel_count(image->format)) << d.fixture;
    ASSERT_EQ(expected.samples.size(), image->bytes().size()) << d.fixture;
    const double quality = psnr(image->bytes(), expected.samples);
    if (d.min_psnr == kExact) {
      EXPECT_EQ(quality, kExact) << d.fixture << " differs, PSNR " << quality;
    } else {
      EXPECT_GE(quality, d.min_psnr) << d.fixture;
    }
  }
}

std::vector<std::uint8_t> bytes_of(std::initializer_list<int> values) {
  std::vector<std::uint8_t> out;
  for (const int v : values) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

TEST(DecodeImage, Jpeg2000IsTriedOnlyByItsSignatureAndItsErrorNeverStands) {
  // A codestream start followed by garbage: the raster decoder's text, not OpenJPEG's.
  const auto garbage = bytes_of({0xFF, 0x4F, 0xFF, 0x51, 0x00, 0x29, 1, 2, 3, 4, 5, 6, 7, 8});
  EXPECT_FALSE(decode_jpeg2000(garbage).has_value());
  const auto failed = decode_image(garbage);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "image: unknown image type");

  // Chroma at half the size of luma is refused.
  const auto subsampled = load_image_fixture("subsampled.j2k");
  EXPECT_FALSE(decode_jpeg2000(subsampled).has_value());
  EXPECT_EQ(decode_image(subsampled).error(), "image: unknown image type");

  // Three bytes fail in both decoders.
  const auto three = bytes_of({0xFF, 0x4F, 0xFF});
  EXPECT_FALSE(decode_jpeg2000(three).has_value());
  EXPECT_FALSE(decode_image(three).has_value());

  // The JP2 file without its signature box is no JPEG 2000.
  auto jp2 = load_image_fixture("picture.jp2");
  EXPECT_TRUE(decode_jpeg2000(jp2).has_value());
  jp2[4] = 'x';
  EXPECT_FALSE(decode_jpeg2000(jp2).has_value());
}

TEST(DecodeImage, CutFilesFailWithTheLibrarysText) {
  for (const auto& d : kDecodes) {
    const auto whole = load_image_fixture(d.fixture);
    // An animation's first frame may end early in the file; cut only its headers.
    const bool animation = std::string(d.fixture).starts_with("animated");
    for (const double fraction : {0.02, 0.3, 0.6, 0.9}) {
      if (animation && fraction > 0.02) continue;
      const auto cut = std::vector<std::uint8_t>(
          whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() * fraction));
      const auto image = decode_image(cut);
      EXPECT_FALSE(image.has_value()) << d.fixture << " cut at " << cut.size();
      if (!image) {
        EXPECT_FALSE(image.error().empty()) << d.fixture;
      }
    }
  }
}

// Peak resident memory since the last reset, in KiB (Linux's VmHWM).
long peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return -1;
}

void reset_peak_rss() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

TEST(DecodeImage, HugeHeadersFailBeforeAnyPixelBufferExists) {
  struct Huge {
    const char* fixture;
    const char* error;
  };
  const Huge cases[] = {
      {"huge-png.png", "image too large: 100000x100000"},
      {"huge-jpeg.jpg", "image too large: 65000x65000"},
      {"huge-gif.gif", "image too large: 65000x65000"},
      {"huge-webp.webp", "image too large: 16384x16384"},
      {"huge-tiff.tif", "image too large: 100000x100000"},
      // OpenJPEG refuses it without a word; the raster decoder's text stands.
      {"huge-j2k.j2k", "image: unknown image type"},
  };
  for (const auto& c : cases) {
    const auto bytes = load_image_fixture(c.fixture);
    reset_peak_rss();
    const long before = peak_rss_kib();
    const auto image = decode_image(bytes);
    const long grown = peak_rss_kib() - before;
    ASSERT_FALSE(image.has_value()) << c.fixture;
    EXPECT_EQ(image.error(), c.error) << c.fixture;
    EXPECT_LT(grown, 8 * 1024) << c.fixture << " grew the peak by " << grown << " KiB";
  }
}

TEST(DecodeImage, NoImageAtAll) {
  EXPECT_FALSE(decode_image({}).has_value());
  const auto text = bytes_of({'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'});
  EXPECT_EQ(decode_image(text).error(), "image: unknown image type");
}

}  // namespace
}  // namespace tolvane::infrastructure::image
