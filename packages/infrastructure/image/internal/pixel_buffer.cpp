#include "infrastructure/image/internal/pixel_buffer.hpp"

#include <sys/mman.h>

#include <cstddef>
#include <new>

#include <fmt/format.h>

namespace tolvane::infrastructure::image::internal {
namespace {

// A buffer of at least one huge page is reserved and advised in whole huge pages: a page decoded
// into fresh memory otherwise takes one page fault per 4 KiB (4,500 for a 2000 x 3000 RGB page),
// which on a virtual machine costs more than the decode itself. The last huge page may hold up to
// 2 MiB past the pixels. Smaller buffers are aligned for word-sized writers (libtiff's RGBA
// words) and vector code.
constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::align_val_t kHugePageAlignment{kHugePage};
constexpr std::align_val_t kWordAlignment{64};

std::shared_ptr<std::uint8_t[]> allocate_aligned(std::size_t size) {
  if (size < kHugePage) {
    return {static_cast<std::uint8_t*>(::operator new(size, kWordAlignment)),
            [](std::uint8_t* p) { ::operator delete(p, kWordAlignment); }};
  }
  const std::size_t reserved = (size + kHugePage - 1) / kHugePage * kHugePage;
  auto* data = static_cast<std::uint8_t*>(::operator new(reserved, kHugePageAlignment));
  // Only advice: without transparent huge pages the buffer works as well, only slower to fill.
  (void)madvise(data, reserved, MADV_HUGEPAGE);
  return {data, [](std::uint8_t* p) { ::operator delete(p, kHugePageAlignment); }};
}

}  // namespace

std::expected<void, std::string> check_image_size(std::uint64_t width, std::uint64_t height,
                                                  PixelFormat format) {
  if (width == 0 || height == 0) return std::unexpected("image has no pixels");
  const std::uint64_t channels = channel_count(format);
  // Compared by division: the product of two header fields may overflow.
  if (width > kMaxImageBytes / channels || height > kMaxImageBytes / (width * channels)) {
    return std::unexpected(fmt::format("image too large: {}x{}", width, height));
  }
  return {};
}

std::expected<PixelBuffer, std::string> allocate_pixels(std::uint64_t width, std::uint64_t height,
                                                        PixelFormat format) {
  if (auto checked = check_image_size(width, height, format); !checked) {
    return std::unexpected(checked.error());
  }
  const std::uint64_t channels = channel_count(format);
  std::shared_ptr<std::uint8_t[]> pixels = allocate_aligned(width * height * channels);
  std::uint8_t* data = pixels.get();
  return PixelBuffer{DecodedImage{static_cast<std::uint32_t>(width),
                                  static_cast<std::uint32_t>(height), format, std::move(pixels)},
                     data};
}

}  // namespace tolvane::infrastructure::image::internal
