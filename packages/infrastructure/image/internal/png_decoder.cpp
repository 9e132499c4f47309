// PNG through libpng's full reading interface, with only the transforms that give 8-bit grey,
// grey+alpha, RGB or RGBA: palettes and low bit depths expanded, tRNS made alpha, 16-bit samples
// rounded to 8 bits. The samples come out as stored: gAMA, cHRM, sRGB and iCCP change nothing
// (no gamma handling is asked for). libpng's errors jump back to `read_rows`, whose frame holds
// nothing that needs destroying.

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "infrastructure/image/internal/pixel_buffer.hpp"
#include "infrastructure/image/internal/raster_decoders.hpp"

namespace tolvane::infrastructure::image::internal {
namespace {

struct MemoryReader {
  Bytes bytes;
  std::size_t pos = 0;
  // The whole error text: libpng's message marked as its, or the size check's own.
  std::string error;
  std::optional<PixelBuffer> buffer;
  std::vector<png_bytep> rows;
};

void read_data(png_structp png, png_bytep out, std::size_t size) {
  auto* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
  if (size > reader->bytes.size() - reader->pos) png_error(png, "the file ends inside its data");
  std::memcpy(out, reader->bytes.data() + reader->pos, size);
  reader->pos += size;
}

[[noreturn]] void on_error(png_structp png, png_const_charp message) {
  auto* reader = static_cast<MemoryReader*>(png_get_error_ptr(png));
  if (reader->error.empty()) reader->error = fmt::format("PNG: {}", message);
  png_longjmp(png, 1);
}

void ignore_warning(png_structp, png_const_charp) {}

PixelFormat format_of(png_byte channels) {
  switch (channels) {
    case 1:
      return PixelFormat::kGray;
    case 2:
      return PixelFormat::kGrayAlpha;
    case 3:
      return PixelFormat::kRgb;
    default:
      return PixelFormat::kRgba;
  }
}

// The buffer and the row pointers into it, in a frame of their own so that no object with a
// destructor lives in the frame libpng may jump to.
bool prepare_rows(MemoryReader& reader, png_uint_32 width, png_uint_32 height, png_byte channels) {
  auto buffer = allocate_pixels(width, height, format_of(channels));
  if (!buffer) {
    reader.error = std::move(buffer.error());
    return false;
  }
  reader.buffer = std::move(*buffer);
  reader.rows.resize(height);
  const std::size_t row_bytes = reader.buffer->image.row_bytes();
  for (png_uint_32 y = 0; y < height; ++y) reader.rows[y] = reader.buffer->data + y * row_bytes;
  return true;
}

// The header, the transforms and the rows into `reader.buffer`; false with `reader.error` set.
bool read_rows(png_structp png, png_infop info, MemoryReader& reader) {
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  png_read_info(png, info);
  png_set_expand(png);
  png_set_scale_16(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  const png_byte channels = png_get_channels(png, info);
  if (png_get_bit_depth(png, info) != 8 || channels < 1 || channels > 4) {
    reader.error = "PNG: unexpected sample layout after expansion";
    return false;
  }
  if (!prepare_rows(reader, width, height, channels)) return false;
  png_read_image(png, reader.rows.data());
  png_read_end(png, nullptr);
  return true;
}

}  // namespace

DecodeResult decode_png(Bytes bytes) {
  MemoryReader reader{bytes, 0, {}, std::nullopt, {}};
  png_structp png =
      png_create_read_struct(PNG_LIBPNG_VER_STRING, &reader, on_error, ignore_warning);
  if (png == nullptr) return std::unexpected("PNG: out of memory");
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return std::unexpected("PNG: out of memory");
  }
  png_set_read_fn(png, &reader, read_data);
  const bool read = read_rows(png, info, reader);
  png_destroy_read_struct(&png, &info, nullptr);
  if (!read) return std::unexpected(std::move(reader.error));
  return std::move(reader.buffer->image);
}

}  // namespace tolvane::infrastructure::image::internal
