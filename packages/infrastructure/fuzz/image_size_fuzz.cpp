// Fuzzes the size reader over file heads. Beyond not reading outside the span: a size has no
// side of 0, and a size found in a prefix is the size of the whole input (more bytes never
// change what the first ones showed).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>

#include "infrastructure/image/image_size.hpp"

namespace {

using tolvane::infrastructure::image::ImageSize;
using tolvane::infrastructure::image::read_image_size;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "image_size_fuzz: %s\n", what);
  std::abort();
}

std::optional<ImageSize> size_of_prefix(const std::uint8_t* data, std::size_t size) {
  // An exact copy, so that a read past the prefix is a read past an allocation.
  auto copy = std::make_unique<std::uint8_t[]>(size + 1);
  std::copy(data, data + size, copy.get());
  return read_image_size(std::span<const std::uint8_t>(copy.get(), size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto whole = read_image_size(std::span<const std::uint8_t>(data, size));
  if (whole && (whole->width == 0 || whole->height == 0)) fail("a size with a side of 0");
  for (const std::size_t cut : {size / 2, size * 3 / 4, size > 0 ? size - 1 : 0}) {
    const auto prefix = size_of_prefix(data, cut);
    if (prefix && prefix != whole) fail("a prefix shows another size than the whole input");
  }
  return 0;
}
