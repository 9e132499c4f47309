#include "infrastructure/image/png_encoder.hpp"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>

#include <fmt/format.h>

namespace tolvane::infrastructure::image {
namespace {

// PNG's own limit on a side.
constexpr std::uint32_t kMaxSide = 0x7FFFFFFF;

int libpng_filter(PngRowFilter filter) {
  switch (filter) {
    case PngRowFilter::Sub:
      return PNG_FILTER_SUB;
    case PngRowFilter::Up:
      return PNG_FILTER_UP;
    case PngRowFilter::Average:
      return PNG_FILTER_AVG;
    case PngRowFilter::Paeth:
      return PNG_FILTER_PAETH;
    case PngRowFilter::None:
      break;
  }
  return PNG_FILTER_NONE;
}

// What libpng's callbacks share with the encoding call. libpng reports errors by longjmp to the
// setjmp in `write_png`, so nothing between the two may need unwinding; the message is kept in
// a fixed buffer and the output vector lives in the caller's frame, above the setjmp.
struct Sink {
  std::vector<std::uint8_t>* out;
  char error[256];
};

void on_error(png_structp png, png_const_charp message) {
  auto* sink = static_cast<Sink*>(png_get_error_ptr(png));
  std::snprintf(sink->error, sizeof sink->error, "%s", message);
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

void on_write(png_structp png, png_bytep data, png_size_t length) {
  auto* sink = static_cast<Sink*>(png_get_io_ptr(png));
  bool stored = true;
  try {
    sink->out->insert(sink->out->end(), data, data + length);
  } catch (const std::bad_alloc&) {
    stored = false;
  }
  if (!stored) png_error(png, "out of memory");
}

void on_flush(png_structp) {}

// Writes the whole file into sink.out; false with sink.error set on failure. Only trivially
// destructible locals live here, as a longjmp may leave this frame.
bool write_png(Sink& sink, const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height,
               const PngOptions& options) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, on_error, on_warning);
  if (png == nullptr) {
    std::snprintf(sink.error, sizeof sink.error, "cannot create the PNG writer");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    if (sink.error[0] == '\0') std::snprintf(sink.error, sizeof sink.error, "PNG writer failed");
    png_destroy_write_struct(&png, info == nullptr ? nullptr : &info);
    return false;
  }
  png_set_write_fn(png, &sink, on_write, on_flush);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, options.compression_level);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, libpng_filter(options.filter));
  png_write_info(png, info);
  const std::size_t row_bytes = static_cast<std::size_t>(width) * 4;
  for (std::uint32_t y = 0; y < height; ++y) {
    png_write_row(png, rgba + row_bytes * y);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> encode_png_rgba(
    std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
    const PngOptions& options) {
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) {
    return std::unexpected(fmt::format("invalid image size {}x{}", width, height));
  }
  const std::uint64_t expected = std::uint64_t{width} * height * 4;
  if (rgba.size() != expected) {
    return std::unexpected(fmt::format("{} bytes given for {}x{} RGBA pixels ({} expected)",
                                       rgba.size(), width, height, expected));
  }
  if (options.compression_level < 0 || options.compression_level > 9) {
    return std::unexpected(fmt::format("invalid zlib level {}", options.compression_level));
  }
  std::vector<std::uint8_t> out;
  out.reserve(static_cast<std::size_t>(expected / 4));
  Sink sink{&out, {}};
  if (!write_png(sink, rgba.data(), width, height, options)) {
    return std::unexpected(std::string(sink.error));
  }
  return out;
}

}  // namespace tolvane::infrastructure::image
