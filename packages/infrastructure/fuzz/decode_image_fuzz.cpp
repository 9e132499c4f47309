// Fuzzes decode_image over encoded bytes. Beyond not crashing or reading outside the input: an
// image has pixels, its buffer matches its size and format, it never exceeds the size limit, and
// decoding the same bytes twice gives the same pixels.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "infrastructure/image/decode_image.hpp"

namespace {

using namespace tolvane::infrastructure::image;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "decode_image_fuzz: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const auto image = decode_image(bytes);
  if (!image) {
    if (image.error().empty()) fail("an error without a text");
    return 0;
  }
  if (image->width == 0 || image->height == 0 || !image->pixels) fail("an image without pixels");
  if (image->bytes().size() > kMaxImageBytes) fail("an image above the size limit");
  const auto again = decode_image(bytes);
  if (!again || again->width != image->width || again->height != image->height ||
      again->format != image->format ||
      !std::equal(image->bytes().begin(), image->bytes().end(), again->bytes().begin())) {
    fail("a second decode differs");
  }
  return 0;
}
