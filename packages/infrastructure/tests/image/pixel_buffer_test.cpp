// Decoded pixel buffers: large ones live in mappings of their own, so that a cached image freed
// on any thread goes back to the system whole.

#include "infrastructure/image/internal/pixel_buffer.hpp"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace tolvane::infrastructure::image::internal {
namespace {

// Whether some mapping of this process covers `address`.
bool mapped(const void* address) {
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    std::istringstream range(line);
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;
    char dash = 0;
    range >> std::hex >> begin >> dash >> end;
    if (begin <= at && at < end) return true;
  }
  return false;
}

TEST(PixelBuffer, LargeImagesAreMappedAlignedAndUnmappedWhenTheLastCopyGoes) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "under the sanitizers every buffer comes from their allocator";
#endif
  struct Case {
    std::uint32_t width, height;
    std::uintptr_t alignment;
  };
  // A thumbnail-sized decode (700 KB) and a page (11.2 MB) as the caches hold them.
  for (const Case& c : {Case{350, 500, 4096}, Case{1400, 2000, std::uintptr_t{2} << 20}}) {
    auto buffer = allocate_pixels(c.width, c.height, PixelFormat::kRgba);
    ASSERT_TRUE(buffer.has_value());
    const std::size_t size = std::size_t{c.width} * c.height * 4;
    std::memset(buffer->data, 0x5A, size);  // every byte writable
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer->data) % c.alignment, 0U) << c.width;
    const std::uint8_t* last = buffer->data + size - 1;
    DecodedImage copy = buffer->image;
    buffer->image = {};
    EXPECT_TRUE(mapped(last)) << "a copy still holds it";
    EXPECT_EQ(copy.bytes().back(), 0x5A);
    copy = {};
    EXPECT_FALSE(mapped(last)) << c.width << " x " << c.height << " was kept after its release";
  }
}

TEST(PixelBuffer, RefusesEmptyAndOversizedImagesBeforeAllocating) {
  EXPECT_EQ(allocate_pixels(0, 10, PixelFormat::kRgba).error(), "image has no pixels");
  EXPECT_EQ(allocate_pixels(1U << 20, 1U << 20, PixelFormat::kRgba).error(),
            "image too large: 1048576x1048576");
}

}  // namespace
}  // namespace tolvane::infrastructure::image::internal
