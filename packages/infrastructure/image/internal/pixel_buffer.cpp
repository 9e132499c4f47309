#include "infrastructure/image/internal/pixel_buffer.hpp"

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <new>

#include <fmt/format.h>

namespace tolvane::infrastructure::image::internal {
namespace {

// Decoded images outlive the work around them in the caches for minutes. Taken from the
// allocator's heaps, each one pinned the memory about it, so that every scan and reading session
// left the heaps larger; from a mapping of its own, it goes back whole when freed. Smaller
// buffers are aligned for word-sized writers (libtiff's RGBA words) and vector code.
constexpr std::size_t kOwnMappingMin = std::size_t{256} << 10;
constexpr std::align_val_t kWordAlignment{64};
// A buffer of at least one huge page is placed and advised in whole huge pages: a page decoded
// into fresh memory otherwise takes one page fault per 4 KiB (4,500 for a 2000 x 3000 RGB page),
// which on a virtual machine costs more than the decode itself.
constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kPage = 4096;

std::size_t round_up(std::size_t size, std::size_t step) { return (size + step - 1) / step * step; }

// The sanitizers see only what comes through the allocator: under them every buffer does.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kOwnMappings = false;
#else
constexpr bool kOwnMappings = true;
#endif

std::shared_ptr<std::uint8_t[]> allocate_aligned(std::size_t size) {
  if (!kOwnMappings || size < kOwnMappingMin) {
    return {static_cast<std::uint8_t*>(::operator new(size, kWordAlignment)),
            [](std::uint8_t* p) { ::operator delete(p, kWordAlignment); }};
  }
  const std::size_t alignment = size >= kHugePage ? kHugePage : kPage;
  const std::size_t mapped = round_up(size, alignment);
  // Mapped with room to move its start to the alignment, then cut to size. Small pages are
  // faulted in by the one call rather than one by one as the decoder writes.
  const std::size_t reserved = mapped + alignment - kPage;
  const int populate = alignment == kHugePage ? 0 : MAP_POPULATE;
  void* start = mmap(nullptr, reserved, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | populate, -1, 0);
  if (start == MAP_FAILED) throw std::bad_alloc();
  const auto begin = reinterpret_cast<std::uintptr_t>(start);
  const std::uintptr_t aligned = round_up(begin, alignment);
  if (aligned > begin) (void)munmap(start, aligned - begin);
  if (const std::size_t tail = begin + reserved - (aligned + mapped); tail > 0) {
    (void)munmap(reinterpret_cast<void*>(aligned + mapped), tail);
  }
  auto* data = reinterpret_cast<std::uint8_t*>(aligned);
  // Only advice: without transparent huge pages the buffer works as well, only slower to fill.
  if (alignment == kHugePage) (void)madvise(data, mapped, MADV_HUGEPAGE);
  return {data, [mapped](std::uint8_t* p) { (void)munmap(p, mapped); }};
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
