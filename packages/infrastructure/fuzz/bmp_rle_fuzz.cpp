// Fuzzes the run-length bitmap decoder over whole BMP files. Beyond not crashing or reading
// outside the input: a decoded image has the header's size and RGB pixels, and a refusal says
// why. Headers claiming more than 4 Mi pixels are passed over, so each run stays small.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "infrastructure/image/internal/bmp_header.hpp"
#include "infrastructure/image/internal/raster_decoders.hpp"

namespace {

using namespace tolvane::infrastructure::image;

constexpr std::uint64_t kMostPixels = std::uint64_t{1} << 22;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "bmp_rle_fuzz: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const auto header = internal::read_bmp_header(bytes);
  if (!header ||
      (header->compression != internal::kBmpRle8 && header->compression != internal::kBmpRle4)) {
    return 0;
  }
  if (std::uint64_t{header->width} * header->height > kMostPixels) return 0;
  const auto image = internal::decode_bmp_rle(bytes, *header);
  if (!image) {
    if (image.error().empty()) fail("an error without a text");
    return 0;
  }
  if (image->width != header->width || image->height != header->height) fail("another size");
  if (image->format != PixelFormat::kRgb) fail("not RGB");
  if (image->bytes().size() != std::size_t{image->width} * image->height * 3) fail("short buffer");
  return 0;
}
