// TIFF through libtiff: the first directory, read over memory and converted by libtiff to 8-bit
// RGBA whatever its samples. Messages go to the decode's own handler, never to stderr.

#include <tiffio.h>

#include <algorithm>
#include <bit>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "infrastructure/image/internal/pixel_buffer.hpp"
#include "infrastructure/image/internal/raster_decoders.hpp"

namespace tolvane::infrastructure::image::internal {
namespace {

struct MemoryFile {
  Bytes bytes;
  toff_t pos = 0;
  std::string error;
};

tmsize_t read_proc(thandle_t handle, void* out, tmsize_t size) {
  auto* file = static_cast<MemoryFile*>(handle);
  if (size <= 0 || file->pos >= file->bytes.size()) return 0;
  const auto n = std::min<toff_t>(static_cast<toff_t>(size), file->bytes.size() - file->pos);
  std::memcpy(out, file->bytes.data() + file->pos, n);
  file->pos += n;
  return static_cast<tmsize_t>(n);
}

tmsize_t write_proc(thandle_t, void*, tmsize_t) {
  return -1;
}

toff_t seek_proc(thandle_t handle, toff_t offset, int whence) {
  auto* file = static_cast<MemoryFile*>(handle);
  toff_t base = 0;
  if (whence == SEEK_CUR) base = file->pos;
  if (whence == SEEK_END) base = file->bytes.size();
  // libtiff passes negative offsets as their two's complement.
  file->pos = base + offset;
  return file->pos;
}

int close_proc(thandle_t) {
  return 0;
}

toff_t size_proc(thandle_t handle) {
  return static_cast<MemoryFile*>(handle)->bytes.size();
}

int map_proc(thandle_t handle, void** base, toff_t* size) {
  auto* file = static_cast<MemoryFile*>(handle);
  *base = const_cast<std::uint8_t*>(file->bytes.data());
  *size = file->bytes.size();
  return 1;
}

void unmap_proc(thandle_t, void*, toff_t) {}

int on_error(TIFF*, void* user_data, const char* module, const char* format, va_list args) {
  auto* file = static_cast<MemoryFile*>(user_data);
  if (file->error.empty()) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    file->error = module != nullptr ? fmt::format("{}: {}", module, text) : text;
  }
  return 1;
}

int ignore_warning(TIFF*, void*, const char*, const char*, va_list) {
  return 1;
}

struct OptionsFree {
  void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};
struct TiffClose {
  void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

std::string tiff_error(const MemoryFile& file, const char* fallback) {
  return fmt::format("TIFF: {}", file.error.empty() ? fallback : file.error);
}

}  // namespace

DecodeResult decode_tiff(Bytes bytes) {
  MemoryFile file{bytes, 0, {}};
  std::unique_ptr<TIFFOpenOptions, OptionsFree> options(TIFFOpenOptionsAlloc());
  if (!options) return std::unexpected("TIFF: out of memory");
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), on_error, &file);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), ignore_warning, &file);
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(kMaxImageBytes));
  std::unique_ptr<TIFF, TiffClose> tiff(TIFFClientOpenExt("page", "r", &file, read_proc, write_proc,
                                                          seek_proc, close_proc, size_proc,
                                                          map_proc, unmap_proc, options.get()));
  if (!tiff) return std::unexpected(tiff_error(file, "cannot open the file"));
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  if (TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width) != 1 ||
      TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height) != 1) {
    return std::unexpected(tiff_error(file, "no image size"));
  }
  auto buffer = allocate_pixels(width, height, PixelFormat::kRgba);
  if (!buffer) return std::unexpected(buffer.error());
  // libtiff's RGBA pixels are 32-bit words with red in the lowest byte: R, G, B, A in memory.
  static_assert(std::endian::native == std::endian::little);
  if (TIFFReadRGBAImageOriented(tiff.get(), width, height,
                                reinterpret_cast<std::uint32_t*>(buffer->data), ORIENTATION_TOPLEFT,
                                0) != 1) {
    return std::unexpected(tiff_error(file, "cannot read the image"));
  }
  return std::move(buffer->image);
}

}  // namespace tolvane::infrastructure::image::internal
