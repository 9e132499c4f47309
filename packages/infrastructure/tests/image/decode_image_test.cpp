// decode_image over images made by real tools (tests/fixtures/images/make_image_fixtures.py),
// each compared with the pixels it was made from.

#include "infrastructure/image/decode_image.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "infrastructure/testing/image_fixtures.hpp"

namespace tolvane::infrastructure::image {
namespace {

using ::testing::HasSubstr;
using testing::image_fixture_path;
using testing::load_image_fixture;

// Expected pixels of one fixture: samples are interleaved, depth of them per pixel, rows from the
// top.
struct Pam {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t depth = 0;
  std::vector<std::uint8_t> samples;
};

// Reads the text header line by line up to ENDHDR, then takes the rest as raw samples. A missing
// file records a failure and leaves the sizes at 0, so the caller's size checks stop the test as
// well.
Pam read_pam(const std::string& fixture) {
  std::ifstream in(image_fixture_path("expected/" + fixture + ".pam"), std::ios::binary);
  EXPECT_TRUE(in.good()) << "no expected pixels for " << fixture;
  Pam pam;
  std::string line;
  while (std::getline(in, line) && line != "ENDHDR") {
    std::istringstream fields(line);
    std::string key;
    fields >> key;
    // Other header keys, such as MAXVAL, are passed over.
    if (key == "WIDTH") fields >> pam.width;
    if (key == "HEIGHT") fields >> pam.height;
    if (key == "DEPTH") fields >> pam.depth;
  }
  // getline has consumed the newline after ENDHDR, so the stream stands on the first sample byte.
  // The stream must be binary and read through istreambuf_iterator, which skips no whitespace; a
  // sample of 0x20 or 0x0A would otherwise be lost.
  pam.samples.assign(std::istreambuf_iterator<char>(in), {});
  return pam;
}

// Peak signal-to-noise ratio over every sample; infinity when equal.
double psnr(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  // The loop runs over a's length, so b must be at least as long; the caller asserts equal sizes
  // first.
  double squared = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const double d = double(a[i]) - double(b[i]);
    squared += d * d;
  }
  // Equal spans would divide by zero below, so they return infinity here, and so do two empty
  // ones.
  if (squared == 0) return std::numeric_limits<double>::infinity();
  // The quotient is 255² over the mean squared error. If every sample is off by 1 this gives 10 ·
  // log10(65025), about 48 dB. A floor of 30 dB allows a mean squared error of about 65, which is
  // roughly 8 levels per sample.
  return 10 * std::log10(255.0 * 255.0 * double(a.size()) / squared);
}

// psnr returns infinity only when no sample differs, so comparing with this value by == is a test
// for identical pixels.
constexpr double kExact = std::numeric_limits<double>::infinity();

struct Decodes {
  const char* fixture;
  std::uint32_t width;
  std::uint32_t height;
  PixelFormat format;
  double min_psnr;  // kExact for lossless formats
};

// Two tests walk this table: one compares the pixels, the other cuts each file short. A new row
// therefore needs a matching .pam under expected/ and must also fail when truncated.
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
    {"little-endian.tif", 40, 30, PixelFormat::kRgb, kExact},
    {"big-endian.tif", 40, 30, PixelFormat::kRgb, kExact},
    {"rgb16.tif", 64, 48, PixelFormat::kRgb, kExact},
    {"rgb16-tiled.tif", 64, 48, PixelFormat::kRgb, kExact},
    {"bigtiff-little.tif", 64, 48, PixelFormat::kRgb, kExact},
    {"bigtiff-big.tif", 64, 48, PixelFormat::kRgb, kExact},
    // Alpha as stored: never premultiplied on the way, nor taken back out.
    {"alpha-unassociated.tif", 64, 48, PixelFormat::kRgba, kExact},
    {"alpha-unassociated-tiled.tif", 64, 48, PixelFormat::kRgba, kExact},
    {"alpha-associated.tif", 64, 48, PixelFormat::kRgba, kExact},
    {"grey-alpha.tif", 64, 48, PixelFormat::kGrayAlpha, kExact},
    {"grey-deflate.tif", 64, 48, PixelFormat::kGray, kExact},
    {"bottom-up.bmp", 41, 29, PixelFormat::kRgb, kExact},
    {"top-down.bmp", 41, 29, PixelFormat::kRgb, kExact},
    {"rle8.bmp", 45, 31, PixelFormat::kRgb, kExact},
    {"picture.jp2", 64, 48, PixelFormat::kRgb, kExact},
    {"codestream.j2k", 64, 48, PixelFormat::kRgb, kExact},
};

TEST(DecodeImage, EveryFixtureGivesItsSizeFormatAndPixels) {
  for (const auto& d : kDecodes) {
    // The ASSERTs in this loop end the whole test at the first bad fixture, so later rows are not
    // reached.
    const auto image = decode_image(load_image_fixture(d.fixture));
    ASSERT_TRUE(image.has_value()) << d.fixture << ": " << image.error();
    EXPECT_EQ(image->width, d.width) << d.fixture;
    EXPECT_EQ(image->height, d.height) << d.fixture;
    EXPECT_EQ(image->format, d.format) << d.fixture;
    const Pam expected = read_pam(d.fixture);
    ASSERT_EQ(expected.width, image->width) << d.fixture;
    ASSERT_EQ(expected.height, image->height) << d.fixture;
    // Sizes, depth and sample count are settled before psnr runs, because it indexes both buffers
    // with one counter.
    ASSERT_EQ(expected.depth, channel_count(image->format)) << d.fixture;
    ASSERT_EQ(expected.samples.size(), image->bytes().size()) << d.fixture;
    const double quality = psnr(image->bytes(), expected.samples);
    // Lossless rows go through EXPECT_EQ so that a failure says the pixels differ and prints by
    // how much, rather than reporting a missed floor.
    if (d.min_psnr == kExact) {
      EXPECT_EQ(quality, kExact) << d.fixture << " differs, PSNR " << quality;
    } else {
      EXPECT_GE(quality, d.min_psnr) << d.fixture;
    }
  }
}

TEST(DecodeImage, PngSamplesComeOutAsStoredWhateverColourChunksSay) {
  // 16-bit samples rounded to 8 bits may differ by one from the expected rounding; 8-bit ones
  // are exact. A decoder that applies gAMA, sRGB or iCCP, or takes 16-bit samples as linear
  // light, is off by tens.
  struct Stored {
    std::string fixture;
    PixelFormat format;
    int max_difference;
  };
  // Nine cases in all: this 8-bit one, which must match exactly, and eight 16-bit ones from four
  // chunk variants in grey and RGB.
  std::vector<Stored> cases{{"gamma-one.png", PixelFormat::kRgb, 0}};
  for (const char* variant : {"plain", "gama", "srgb", "iccp"}) {
    cases.push_back({fmt::format("grey16-{}.png", variant), PixelFormat::kGray, 1});
    cases.push_back({fmt::format("rgb16-{}.png", variant), PixelFormat::kRgb, 1});
  }
  for (const Stored& c : cases) {
    const auto image = decode_image(load_image_fixture(c.fixture));
    ASSERT_TRUE(image.has_value()) << c.fixture << ": " << image.error();
    EXPECT_EQ(image->format, c.format) << c.fixture;
    const Pam expected = read_pam(c.fixture);
    ASSERT_EQ(expected.samples.size(), image->bytes().size()) << c.fixture;
    int worst = 0;
    for (std::size_t i = 0; i < expected.samples.size(); ++i) {
      // Samples are widened to int before subtracting, so the difference keeps its sign for abs.
      // The largest one is kept, because an average would hide a single bad pixel.
      worst = std::max(worst, std::abs(int(image->bytes()[i]) - int(expected.samples[i])));
    }
    EXPECT_LE(worst, c.max_difference) << c.fixture;
  }
}

// Takes ints so that callers can mix hex bytes and character literals in one list without
// narrowing errors. Values above 255 would keep only their low byte.
std::vector<std::uint8_t> bytes_of(std::initializer_list<int> values) {
  std::vector<std::uint8_t> out;
  for (const int v : values) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

// A BMP of an info header, a palette of four colours (index i is grey 40 * i + 10) and the
// given RLE data; a negative height stores the rows top-down.
std::vector<std::uint8_t> rle_bitmap(std::int32_t width, std::int32_t height, int bits,
                                     const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> out;
  // BMP fields are little-endian, so the low byte goes first. u32 is built from two u16 calls in
  // the same order.
  const auto u16 = [&](std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  const auto u32 = [&](std::uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  };
  // File header of 14 bytes, info header of 40 and four palette entries of 4 bytes each: the RLE
  // data starts at byte 70. The palette loop below must keep writing exactly four entries for this
  // to hold.
  const std::uint32_t offset = 14 + 40 + 4 * 4;
  out.push_back('B');
  out.push_back('M');
  u32(offset + static_cast<std::uint32_t>(data.size()));
  u32(0);
  u32(offset);
  u32(40);
  u32(static_cast<std::uint32_t>(width));
  // A negative height wraps to its two's complement bits, the form a signed field in the file has:
  // -4 is written as 0xFFFFFFFC.
  u32(static_cast<std::uint32_t>(height));
  u16(1);
  u16(static_cast<std::uint32_t>(bits));
  // Compression 2 is RLE4 and 1 is RLE8, so the depth and the coding always agree here.
  u32(bits == 4 ? 2 : 1);
  u32(static_cast<std::uint32_t>(data.size()));
  u32(2835);
  u32(2835);
  // Four colours in use, so index 3 is the last valid one and the broken case with index 4 is out
  // of range.
  u32(4);
  u32(0);
  for (int i = 0; i < 4; ++i) {
    const auto grey = static_cast<std::uint8_t>(40 * i + 10);
    // The entry order is blue, green, red, reserved. With grey the first three are equal, so these
    // images cannot reveal swapped channels.
    out.insert(out.end(), {grey, grey, grey, 0});
  }
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// A pair with a non-zero count repeats its second byte. A zero count is an escape: 0 ends the row,
// 1 ends the bitmap, 2 moves by the next two bytes, and 3 or more starts a literal run of that
// many pixels.
TEST(DecodeImage, RunLengthBitmapsFollowEveryEscape) {
  // Width 5 (odd), three rows as stored: a run of alternating nibbles or bytes; a literal run
  // of three, a move right by one and a run of one; a move down past a row; the end.
  const auto rle4 = bytes_of({0x05, 0x12, 0x00, 0x00,                          // 1 2 1 2 1
                              0x00, 0x03, 0x31, 0x20, 0x00, 0x02, 0x01, 0x00,  // 3 1 2 _ then
                              0x01, 0x30, 0x00, 0x00,                          // 3 at x 4
                              0x00, 0x02, 0x02, 0x01, 0x01, 0x20,              // 2 at x 2, row 3
                              0x00, 0x01});
  const auto rle8 = bytes_of({0x05, 0x01, 0x00, 0x00,                          // 1 1 1 1 1
                              0x00, 0x03, 0x03, 0x01, 0x02, 0x00, 0x00, 0x02,  // 3 1 2 (padded)
                              0x01, 0x00, 0x01, 0x03, 0x00, 0x00,              // 3 at x 4
                              0x00, 0x02, 0x02, 0x01, 0x01, 0x02,              // 2 at x 2, row 3
                              0x00, 0x01});
  // Stored rows 0 to 3, each index a grey of 40 * i + 10; untouched pixels are index 0.
  const std::vector<std::vector<int>> rle4_rows = {
      {1, 2, 1, 2, 1}, {3, 1, 2, 0, 3}, {0, 0, 0, 0, 0}, {0, 0, 2, 0, 0}};
  const std::vector<std::vector<int>> rle8_rows = {
      {1, 1, 1, 1, 1}, {3, 1, 2, 0, 3}, {0, 0, 0, 0, 0}, {0, 0, 2, 0, 0}};
  const struct {
    const char* name;
    std::vector<std::uint8_t> file;
    // A reference to one of the two row tables above, which outlive this array. Both orientations
    // share the same stored rows.
    const std::vector<std::vector<int>>& rows;
    bool top_down;
  } cases[] = {
      {"RLE4 bottom-up", rle_bitmap(5, 4, 4, rle4), rle4_rows, false},
      {"RLE4 top-down", rle_bitmap(5, -4, 4, rle4), rle4_rows, true},
      {"RLE8 bottom-up", rle_bitmap(5, 4, 8, rle8), rle8_rows, false},
      {"RLE8 top-down", rle_bitmap(5, -4, 8, rle8), rle8_rows, true},
  };
  for (const auto& c : cases) {
    const auto image = decode_image(c.file);
    ASSERT_TRUE(image.has_value()) << c.name << ": " << image.error();
    ASSERT_EQ(image->width, 5u) << c.name;
    ASSERT_EQ(image->height, 4u) << c.name;
    ASSERT_EQ(image->format, PixelFormat::kRgb) << c.name;
    for (std::uint32_t y = 0; y < 4; ++y) {
      // Stored row 0 is the bottom of a bottom-up image, so output row 0 shows stored row 3. With
      // a negative height, stored and output order are the same.
      const std::vector<int>& stored = c.rows[c.top_down ? y : 3 - y];
      for (std::uint32_t x = 0; x < 5; ++x) {
        // Output rows are packed without padding, 5 pixels of 3 bytes each: pixel (2, 3) starts at
        // byte (3 · 5 + 2) · 3 = 51.
        const std::uint8_t* pixel = image->bytes().data() + (y * 5 + x) * 3;
        const int grey = 40 * stored[x] + 10;
        EXPECT_EQ(pixel[0], grey) << c.name << " at " << x << "," << y;
        EXPECT_EQ(pixel[1], grey) << c.name << " at " << x << "," << y;
        EXPECT_EQ(pixel[2], grey) << c.name << " at " << x << "," << y;
      }
    }
  }

  // Each stream breaks one rule, and the exact text shows which check caught it. A run of 9 and a
  // literal of 10 both exceed the 8 stored pixels, a move of 6 leaves a row of 5, and the 1 x 1
  // image gets a second row.
  const struct {
    const char* name;
    std::vector<std::uint8_t> file;
    const char* error;
  } broken[] = {
      {"no end", rle_bitmap(5, 4, 8, bytes_of({0x05, 0x01, 0x00, 0x00})),
       "BMP: the RLE data ends before its end-of-bitmap"},
      {"cut pair", rle_bitmap(5, 4, 8, bytes_of({0x05})),
       "BMP: the RLE data ends before its end-of-bitmap"},
      {"cut literal", rle_bitmap(5, 4, 8, bytes_of({0x00, 0x05, 0x01, 0x01})),
       "BMP: the RLE data ends before its end-of-bitmap"},
      {"cut move", rle_bitmap(5, 4, 4, bytes_of({0x00, 0x02, 0x01})),
       "BMP: the RLE data ends before its end-of-bitmap"},
      // A row of 5 is stored as 8 pixels: runs may fill it that far, and no further.
      {"long run", rle_bitmap(5, 4, 8, bytes_of({0x09, 0x01, 0x00, 0x01})),
       "BMP: a run passes the end of its row"},
      {"long literal",
       rle_bitmap(5, 4, 4, bytes_of({0x00, 0x0A, 0x11, 0x11, 0x11, 0x11, 0x11, 0x00, 0x00, 0x01})),
       "BMP: a run passes the end of its row"},
      {"rows past the top",
       rle_bitmap(1, 1, 8, bytes_of({0x01, 0x01, 0x00, 0x00, 0x01, 0x01, 0x00, 0x01})),
       "BMP: a run lies past the last row"},
      {"move off the image", rle_bitmap(5, 4, 8, bytes_of({0x00, 0x02, 0x06, 0x00, 0x00, 0x01})),
       "BMP: a move passes the edge of the image"},
      {"index past the palette", rle_bitmap(5, 4, 8, bytes_of({0x01, 0x04, 0x00, 0x01})),
       "BMP: a colour index past the palette"},
  };
  for (const auto& c : broken) {
    const auto image = decode_image(c.file);
    ASSERT_FALSE(image.has_value()) << c.name;
    EXPECT_EQ(image.error(), c.error) << c.name;
  }

  // Neither stb_image nor we read a JPEG payload: its compression is named.
  std::vector<std::uint8_t> jpeg_payload = rle_bitmap(5, 4, 8, bytes_of({0x00, 0x01}));
  // Byte 30 is the low byte of the compression field, 16 bytes into the info header. It held 1 for
  // RLE8 and becomes 4.
  jpeg_payload[30] = 4;
  EXPECT_EQ(decode_image(jpeg_payload).error(), "BMP: compression 4 is not supported");
}

TEST(DecodeImage, Jpeg2000IsTriedOnlyByItsSignatureAndItsErrorNeverStands) {
  // A codestream start followed by garbage: the raster decoder's text, not OpenJPEG's.
  const auto garbage = bytes_of({0xFF, 0x4F, 0xFF, 0x51, 0x00, 0x29, 1, 2, 3, 4, 5, 6, 7, 8});
  // Calling the JPEG 2000 decoder directly first shows that it does reject these bytes, so the
  // text checked afterwards comes from the fallback.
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
  // The untouched file must decode first, or the failure below would prove nothing about the
  // changed byte.
  EXPECT_TRUE(decode_jpeg2000(jp2).has_value());
  // Byte 4 is the first letter of the box type, after the four-byte box length.
  jp2[4] = 'x';
  EXPECT_FALSE(decode_jpeg2000(jp2).has_value());
}

TEST(DecodeImage, CutFilesFailWithTheLibrarysText) {
  for (const auto& d : kDecodes) {
    // Loaded whole and copied for each cut, so the decoder sees a buffer that really ends there
    // rather than a shorter view of a complete file.
    const auto whole = load_image_fixture(d.fixture);
    // An animation's first frame may end early in the file; cut only its headers.
    const bool animation = std::string(d.fixture).starts_with("animated");
    for (const double fraction : {0.02, 0.3, 0.6, 0.9}) {
      // Only the 2 % cut remains for the two animated fixtures.
      if (animation && fraction > 0.02) continue;
      const auto cut = std::vector<std::uint8_t>(
          whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() * fraction));
      const auto image = decode_image(cut);
      EXPECT_FALSE(image.has_value()) << d.fixture << " cut at " << cut.size();
      // EXPECT_FALSE does not stop the test, and error() may be read only when there is no image.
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
    // The label is six characters long. stol skips the blanks after it and stops before the unit.
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  // Returned when the status file cannot be read or has no such line.
  return -1;
}

void reset_peak_rss() {
  // Writing 5 sets the kernel's recorded peak back to the memory resident now. The temporary
  // stream is flushed and closed at the end of the statement, so the reset is done before the
  // function returns.
  std::ofstream("/proc/self/clear_refs") << "5";
}

// A 100000x100000 RGB picture would need 30 GB, so the size has to be refused from the header
// alone.
TEST(DecodeImage, HugeHeadersFailBeforeAnyPixelBufferExists) {
  struct Huge {
    const char* fixture;
    const char* error;
  };
  const Huge cases[] = {
      {"huge-png.png", "image too large: 100000x100000"},
      {"huge-jpeg.jpg", "image too large: 65000x65000"},
      {"huge-jpeg-65535.jpg", "image too large: 65535x65535"},
      {"huge-bmp.bmp", "image too large: 100000x100000"},
      {"huge-animated.webp", "image too large: 16777216x16777216"},
      {"huge-gif.gif", "image too large: 65000x65000"},
      {"huge-webp.webp", "image too large: 16384x16384"},
      {"huge-tiff.tif", "image too large: 100000x100000"},
      // OpenJPEG refuses it without a word; the raster decoder's text stands.
      {"huge-j2k.j2k", "image: unknown image type"},
  };
  for (const auto& c : cases) {
    const auto bytes = load_image_fixture(c.fixture);
    // The fixture is loaded before the reset so that its own bytes belong to the starting level.
    // The reset must also come before the first reading, or an earlier test's higher peak would
    // hide any growth.
    reset_peak_rss();
    const long before = peak_rss_kib();
    const auto image = decode_image(bytes);
    const long grown = peak_rss_kib() - before;
    ASSERT_FALSE(image.has_value()) << c.fixture;
    EXPECT_EQ(image.error(), c.error) << c.fixture;
    // 8 MiB leaves room for what a library sets up while reading headers, yet is far below any of
    // the refused pixel buffers.
    EXPECT_LT(grown, 8 * 1024) << c.fixture << " grew the peak by " << grown << " KiB";
  }
}

TEST(DecodeImage, APictureJustUnderTheLimitStillDecodes) {
  const auto image = decode_image(load_image_fixture("under-limit.png"));
  ASSERT_TRUE(image.has_value()) << image.error();
  // 65535 x 8192 in grey is 536,862,720 bytes, 8192 short of 512 MiB. The refused 16384x16384 WebP
  // has only half as many pixels, so a single cap on pixel count could not satisfy both tests.
  EXPECT_EQ(image->width, 65535u);
  EXPECT_EQ(image->height, 8192u);
  EXPECT_EQ(image->format, PixelFormat::kGray);
  // Reading the very last sample shows that the buffer reaches the final row.
  EXPECT_EQ(image->bytes().back(), 0);
}

TEST(DecodeImage, NoImageAtAll) {
  // Empty input must come back as an error; its text is left open, unlike that of unknown bytes.
  EXPECT_FALSE(decode_image({}).has_value());
  const auto text = bytes_of({'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'});
  EXPECT_EQ(decode_image(text).error(), "image: unknown image type");
}

}  // namespace
}  // namespace tolvane::infrastructure::image
