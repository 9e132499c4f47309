// PNG through libpng's simplified API, which keeps libpng's error jumps inside libpng and reduces
// 16-bit samples, palettes and tRNS to 8-bit grey, grey+alpha, RGB or RGBA.

#include <png.h>

#include <fmt/format.h>

#include "infrastructure/image/internal/pixel_buffer.hpp"
#include "infrastructure/image/internal/raster_decoders.hpp"

namespace tolvane::infrastructure::image::internal {

DecodeResult decode_png(Bytes bytes) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&png, bytes.data(), bytes.size()) == 0) {
    return std::unexpected(fmt::format("PNG: {}", png.message));
  }
  const bool color = (png.format & PNG_FORMAT_FLAG_COLOR) != 0;
  const bool alpha = (png.format & PNG_FORMAT_FLAG_ALPHA) != 0;
  png.format = (color ? PNG_FORMAT_FLAG_COLOR : 0) | (alpha ? PNG_FORMAT_FLAG_ALPHA : 0);
  const PixelFormat format = color ? (alpha ? PixelFormat::kRgba : PixelFormat::kRgb)
                                   : (alpha ? PixelFormat::kGrayAlpha : PixelFormat::kGray);
  auto buffer = allocate_pixels(png.width, png.height, format);
  if (!buffer) {
    png_image_free(&png);
    return std::unexpected(buffer.error());
  }
  if (png_image_finish_read(&png, nullptr, buffer->data, 0, nullptr) == 0) {
    std::string message = fmt::format("PNG: {}", png.message);
    png_image_free(&png);
    return std::unexpected(std::move(message));
  }
  return std::move(buffer->image);
}

}  // namespace tolvane::infrastructure::image::internal
