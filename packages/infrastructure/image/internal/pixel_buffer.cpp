#include "infrastructure/image/internal/pixel_buffer.hpp"

#include <new>

#include <fmt/format.h>

namespace tolvane::infrastructure::image::internal {
namespace {

// For word-sized writers (libtiff's RGBA words) and vector code.
constexpr std::align_val_t kAlignment{64};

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
  auto* raw = static_cast<std::uint8_t*>(::operator new(width* height* channels, kAlignment));
  std::shared_ptr<std::uint8_t[]> pixels(raw,
                                         [](std::uint8_t* p) { ::operator delete(p, kAlignment); });
  std::uint8_t* data = pixels.get();
  return PixelBuffer{DecodedImage{static_cast<std::uint32_t>(width),
                                  static_cast<std::uint32_t>(height), format, std::move(pixels)},
                     data};
}

}  // namespace tolvane::infrastructure::image::internal
