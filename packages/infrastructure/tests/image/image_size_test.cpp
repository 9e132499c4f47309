// Image sizes from file heads, over images made by real tools
// (tests/fixtures/images/make_image_fixtures.py) and hand-made headers.

#include "infrastructure/image/image_size.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "infrastructure/testing/image_fixtures.hpp"

namespace tolvane::infrastructure::image {
namespace {

using testing::load_image_fixture;

// The in_head flags in kFixtures are stated against this length, so a change here means going
// through those flags again.
constexpr std::size_t kLayoutHead = 8192;

// Reads from a heap buffer of exactly `size` bytes, so that AddressSanitizer sees any read past
// the span.
std::optional<ImageSize> size_of_exact_copy(const std::vector<std::uint8_t>& bytes,
                                            std::size_t size) {
  // A size of 0 still allocates one byte, so the reader gets a real pointer together with an empty
  // span.
  auto copy = std::make_unique<std::uint8_t[]>(std::max<std::size_t>(size, 1));
  // copy_n does not check the source length: size must not exceed bytes.size(), which is why
  // callers clamp it with std::min or pass bytes.size() itself.
  std::copy_n(bytes.begin(), size, copy.get());
  return read_image_size({copy.get(), size});
}

struct FixtureSize {
  const char* name;
  ImageSize size;
  bool in_head;  // found within the first 8192 bytes
};

// Sides are written width first. The two plain TIFFs and the two 41 x 29 BMPs share their sizes,
// so only the byte order or the row order differs within each pair.
const FixtureSize kFixtures[] = {
    {"baseline.jpg", {123, 77}, true},
    {"progressive.jpg", {96, 131}, true},
    // The EXIF thumbnail in APP1 is 64 x 48; the frame's own size is taken.
    {"exif-thumbnail.jpg", {301, 203}, true},
    // A 9000-byte comment puts the frame header past the head.
    {"sof-past-8192.jpg", {64, 40}, false},
    {"rgb.png", {150, 97}, true},
    {"screen.gif", {90, 60}, true},
    {"bottom-up.bmp", {41, 29}, true},
    {"top-down.bmp", {41, 29}, true},
    {"core-header.bmp", {37, 23}, true},
    {"v5-header.bmp", {39, 21}, true},
    {"little-endian.tif", {40, 30}, true},
    {"big-endian.tif", {40, 30}, true},
    {"long-sides.tif", {70000, 2}, true},
    // tiffcp writes IFD0 after the pixels.
    {"ifd-past-8192.tif", {70, 45}, false},
    {"lossy.webp", {111, 73}, true},
    {"lossless.webp", {111, 73}, true},
    {"extended.webp", {111, 73}, true},
};

TEST(ImageSize, ReadsTheFixturesFromTheirFirst8192Bytes) {
  for (const auto& f : kFixtures) {
    const auto bytes = load_image_fixture(f.name);
    // A file shorter than the head is passed whole, since std::min then picks its own length.
    const auto head = size_of_exact_copy(bytes, std::min(bytes.size(), kLayoutHead));
    if (f.in_head) {
      EXPECT_EQ(head, f.size) << f.name;
    } else {
      // If the file were no longer than the head, nothing would be cut off and the missing size
      // below would say nothing about the limit.
      EXPECT_GT(bytes.size(), kLayoutHead) << f.name;
      EXPECT_EQ(head, std::nullopt) << f.name;
    }
    // Both kinds of fixture must give their size once all the bytes are there, so a false in_head
    // means "not yet", not "unreadable".
    EXPECT_EQ(size_of_exact_copy(bytes, bytes.size()), f.size) << f.name;
  }
}

TEST(ImageSize, EveryPrefixOfEveryFixtureGivesNoneOrTheSize) {
  for (const auto& f : kFixtures) {
    const auto bytes = load_image_fixture(f.name);
    // The cuts run up to 512 bytes past the head, to 8704 at most, so lengths on both sides of
    // 8192 are tried. Nothing demands that a size turns up in that range: in sof-past-8192.jpg the
    // 9000-byte comment alone reaches beyond it.
    const std::size_t limit = std::min(bytes.size(), kLayoutHead + 512);
    bool found = false;
    for (std::size_t n = 0; n <= limit; ++n) {
      const auto size = size_of_exact_copy(bytes, n);
      if (size) {
        // A cut file may hide the size but must not give a wrong one, such as that of the EXIF
        // thumbnail while the frame header is still missing.
        ASSERT_EQ(*size, f.size) << f.name << " cut at " << n;
      } else {
        // Once found, more bytes never lose the size.
        ASSERT_FALSE(found) << f.name << " cut at " << n;
      }
      // Stays true from the first hit on, which is what lets the branch above catch a longer
      // prefix that loses the size again.
      found = found || size.has_value();
    }
  }
}

// Takes ints so that character literals and numbers can be mixed in one list. Each value is cut to
// its low 8 bits, so one above 255 would wrap without notice.
std::vector<std::uint8_t> bytes_of(std::initializer_list<int> values) {
  std::vector<std::uint8_t> out;
  for (const int v : values) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

// Despite the name, a few cases are well formed and expect a size. They sit beside near misses, so
// a reader that refused everything would fail too.
TEST(ImageSize, MalformedHeadersGiveNone) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    std::optional<ImageSize> expected;
  };
  // Some values worked out. In the SOF0 case the height comes first: 0x0010 is 16 and 0x0020 is
  // 32, giving 32 x 16. The BMP width FB FF FF FF is -5 in little-endian, and a height of
  // INT32_MIN has no positive counterpart in 32 bits. A big-endian TIFF SHORT fills the first two
  // bytes of its four-byte field, so 0, 9, 0, 0 is 9. The VP8X canvas stores each side less one in
  // 24 bits: 0 means 1 and FF FF FF means 16777216.
  const Case cases[] = {
      {"empty", {}, std::nullopt},
      {"JPEG: SOS before any frame header",
       bytes_of({0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x08, 1, 2, 3, 4, 5, 6}), std::nullopt},
      {"JPEG: segment length below 2", bytes_of({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x01, 0, 0}),
       std::nullopt},
      {"JPEG: fill bytes and a restart marker before SOF0",
       bytes_of({0xFF, 0xD8, 0xFF, 0xFF, 0xD0, 0xFF, 0xC0, 0x00, 0x0B, 8, 0x00, 0x10, 0x00, 0x20, 1,
                 1, 0x11, 0}),
       ImageSize{32, 16}},
      {"JPEG: SOF with height 0 (set later by DNL)",
       bytes_of({0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x0B, 8, 0x00, 0x00, 0x00, 0x20, 1, 1, 0x11, 0}),
       std::nullopt},
      {"JPEG: a DHT marker is no frame header",
       bytes_of({0xFF, 0xD8, 0xFF, 0xC4, 0x00, 0x07, 8, 0x00, 0x10, 0x00, 0x20}), std::nullopt},
      {"JPEG: no marker where one is due", bytes_of({0xFF, 0xD8, 0x00, 0xC0, 0x00, 0x07}),
       std::nullopt},
      {"PNG: first chunk is not IHDR", bytes_of({0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 13,
                                                 'I',  'D', 'A', 'T', 0,  0,  0,  5,  0, 0, 0, 5}),
       std::nullopt},
      {"PNG: width above 2^31 - 1", bytes_of({0x89, 'P', 'N', 'G', 13,   10, 26, 10, 0, 0, 0, 13,
                                              'I',  'H', 'D', 'R', 0x80, 0,  0,  0,  0, 0, 0, 5}),
       std::nullopt},
      {"GIF: 0 x 0 screen", bytes_of({'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0}), std::nullopt},
      {"GIF: GIF88a is no GIF", bytes_of({'G', 'I', 'F', '8', '8', 'a', 1, 0, 1, 0}), std::nullopt},
      {"BMP: DIB header of 20 bytes", bytes_of({'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                0,   20,  0, 0, 0, 5, 0, 0, 0, 5, 0, 0, 0}),
       std::nullopt},
      {"BMP: negative width", bytes_of({'B', 'M', 0, 0, 0, 0,    0,    0,    0,    0, 0, 0, 0,
                                        0,   40,  0, 0, 0, 0xFB, 0xFF, 0xFF, 0xFF, 5, 0, 0, 0}),
       std::nullopt},
      {"BMP: height INT32_MIN", bytes_of({'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                          0,   40,  0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0x80}),
       std::nullopt},
      {"TIFF: IFD0 past the end", bytes_of({'I', 'I', 42, 0, 0xFF, 0, 0, 0}), std::nullopt},
      {"TIFF: width as RATIONAL",
       bytes_of({'M', 'M', 0, 42, 0, 0, 0, 8, 0, 2, 1, 0, 0, 5, 0, 0, 0,
                 1,   0,   0, 0,  9, 1, 1, 0, 3, 0, 0, 0, 1, 0, 7, 0, 0}),
       std::nullopt},
      {"TIFF: SHORT sides big-endian",
       bytes_of({'M', 'M', 0, 42, 0, 0, 0, 8, 0, 2, 1, 0, 0, 3, 0, 0, 0,
                 1,   0,   9, 0,  0, 1, 1, 0, 3, 0, 0, 0, 1, 0, 7, 0, 0}),
       ImageSize{9, 7}},
      {"TIFF: IFD with its last entry cut",
       bytes_of({'M', 'M', 0, 42, 0, 0, 0, 8, 0, 2, 1, 0, 0, 3, 0, 0,
                 0,   1,   0, 9,  0, 0, 1, 1, 0, 3, 0, 0, 0, 1, 0, 7}),
       std::nullopt},
      {"WebP: VP8 without its start code",
       bytes_of({'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W',  'E',  'B',  'P', 'V', 'P', '8',
                 ' ', 0,   0,   0,   0, 0, 0, 0, 0x9D, 0x01, 0x2B, 10,  0,   10,  0}),
       std::nullopt},
      {"WebP: VP8L with a wrong signature byte",
       bytes_of({'R', 'I', 'F', 'F', 0, 0, 0, 0,    'W', 'E', 'B', 'P', 'V',
                 'P', '8', 'L', 0,   0, 0, 0, 0x2E, 0,   0,   0,   0}),
       std::nullopt},
      {"WebP: VP8X canvas 1 x 16777216",
       bytes_of({'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P', 'V',  'P',  '8',
                 'X', 10,  0,   0,   0, 0, 0, 0, 0,   0,   0,   0,   0xFF, 0xFF, 0xFF}),
       ImageSize{1, 16777216}},
      {"RIFF of another kind",
       bytes_of({'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'V', 'P', '8', 'X'}),
       std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(size_of_exact_copy(c.bytes, c.bytes.size()), c.expected) << c.what;
  }
}

// Gets the reader past its signature check and then feeds it noise, so the header parsing itself
// meets arbitrary lengths, offsets and counts.
TEST(ImageSize, RandomGarbageBehindEachSignature) {
  const std::vector<std::vector<std::uint8_t>> signatures{
      bytes_of({0xFF, 0xD8}),
      bytes_of({0x89, 'P', 'N', 'G', 13, 10, 26, 10}),
      bytes_of({'G', 'I', 'F', '8', '9', 'a'}),
      bytes_of({'B', 'M'}),
      bytes_of({'I', 'I', 42, 0}),
      bytes_of({'M', 'M', 0, 42}),
      bytes_of({'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'}),
  };
  // A fixed seed makes a failing round come back on the next run.
  std::mt19937 rng(42);
  std::uniform_int_distribution<int> byte(0, 255);
  // A length of 0 leaves the bare signature. The longest input is the 12-byte WebP signature with
  // 96 bytes behind it, 108 in all.
  std::uniform_int_distribution<std::size_t> length(0, 96);
  for (int round = 0; round < 20000; ++round) {
    // Rounds take the signatures in turn, so each of the seven gets about 2857 of the 20000.
    std::vector<std::uint8_t> bytes = signatures[round % signatures.size()];
    for (std::size_t n = length(rng); n > 0; --n)
      bytes.push_back(static_cast<std::uint8_t>(byte(rng)));
    // Noise may happen to form a valid header, so a size is allowed here; it just must not have a
    // zero side. The exact-size copy also exposes any read past the end when AddressSanitizer is
    // on.
    if (const auto size = size_of_exact_copy(bytes, bytes.size())) {
      ASSERT_GT(size->width, 0u);
      ASSERT_GT(size->height, 0u);
    }
  }
}

}  // namespace
}  // namespace tolvane::infrastructure::image
