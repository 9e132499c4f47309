// TIFF and BigTIFF through libtiff: the first directory, read over memory. Grey and RGB images of
// 8 or 16-bit samples, with or without one alpha sample, are read row by row or tile by tile and
// come out as stored (16-bit samples rounded to 8 bits, alpha associated or not left as it
// is, MinIsWhite turned to MinIsBlack). Every other form goes through libtiff's RGBA interface.
// Messages go to the decode's own handler, never to stderr.

#include <tiffio.h>

#include <algorithm>
#include <bit>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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

// How a directory's samples are stored, when they can be copied as they are.
struct DirectLayout {
  PixelFormat format;
  std::uint16_t samples;  // per pixel, as stored and as given
  std::uint16_t bytes_per_sample;
  bool min_is_white;
};

// The layout of 8 or 16-bit unsigned, interleaved grey or RGB samples with at most one alpha
// sample (associated or not) and the top-left origin; none for any other form.
std::optional<DirectLayout> direct_layout(TIFF* tiff) {
  std::uint16_t photometric = 0;
  if (TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric) != 1) return std::nullopt;
  std::uint16_t bits = 0;
  std::uint16_t samples = 0;
  std::uint16_t planar = 0;
  std::uint16_t sample_format = 0;
  std::uint16_t orientation = 0;
  std::uint16_t extra_count = 0;
  std::uint16_t* extra_types = nullptr;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &sample_format);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &orientation);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &extra_count, &extra_types);
  if ((bits != 8 && bits != 16) || planar != PLANARCONFIG_CONTIG ||
      sample_format != SAMPLEFORMAT_UINT || orientation != ORIENTATION_TOPLEFT) {
    return std::nullopt;
  }
  const bool rgb = photometric == PHOTOMETRIC_RGB;
  const bool grey = photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
  if (!rgb && !grey) return std::nullopt;
  const std::uint16_t colours = rgb ? 3 : 1;
  bool alpha = false;
  if (samples == colours + 1 && extra_count == 1 &&
      (extra_types[0] == EXTRASAMPLE_ASSOCALPHA || extra_types[0] == EXTRASAMPLE_UNASSALPHA)) {
    alpha = true;
  } else if (samples != colours || extra_count != 0) {
    return std::nullopt;
  }
  const PixelFormat format = rgb ? (alpha ? PixelFormat::kRgba : PixelFormat::kRgb)
                                 : (alpha ? PixelFormat::kGrayAlpha : PixelFormat::kGray);
  return DirectLayout{format, samples, static_cast<std::uint16_t>(bits / 8),
                      photometric == PHOTOMETRIC_MINISWHITE};
}

// `pixels` stored samples of `from` (libtiff's decoded bytes, 16-bit ones in native order) as
// 8-bit samples at `to`.
void convert_samples(const DirectLayout& layout, const std::uint8_t* from, std::size_t pixels,
                     std::uint8_t* to) {
  const std::size_t count = pixels * layout.samples;
  if (layout.bytes_per_sample == 1) {
    std::memcpy(to, from, count);
  } else {
    for (std::size_t i = 0; i < count; ++i) {
      std::uint16_t value = 0;
      std::memcpy(&value, from + 2 * i, 2);
      to[i] = static_cast<std::uint8_t>((std::uint32_t{value} * 255 + 32767) / 65535);
    }
  }
  if (layout.min_is_white) {
    // The grey sample only: alpha keeps its meaning.
    for (std::size_t i = 0; i < count; i += layout.samples) to[i] = 255 - to[i];
  }
}

// The image's strips or tiles copied into `out` (width x height pixels of the layout's format).
bool read_direct(TIFF* tiff, const DirectLayout& layout, std::uint32_t width, std::uint32_t height,
                 std::uint8_t* out) {
  const std::size_t stored_pixel = std::size_t{layout.samples} * layout.bytes_per_sample;
  const std::size_t out_pixel = layout.samples;
  const std::size_t out_row = std::size_t{width} * out_pixel;
  if (TIFFIsTiled(tiff) != 0) {
    std::uint32_t tile_width = 0;
    std::uint32_t tile_height = 0;
    if (TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tile_width) != 1 ||
        TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tile_height) != 1 || tile_width == 0 ||
        tile_height == 0) {
      return false;
    }
    const tmsize_t tile_size = TIFFTileSize(tiff);
    if (tile_size <= 0 || static_cast<std::uint64_t>(tile_size) <
                              std::uint64_t{tile_width} * tile_height * stored_pixel) {
      return false;
    }
    std::vector<std::uint8_t> tile(static_cast<std::size_t>(tile_size));
    for (std::uint32_t y = 0; y < height; y += tile_height) {
      for (std::uint32_t x = 0; x < width; x += tile_width) {
        if (TIFFReadTile(tiff, tile.data(), x, y, 0, 0) < 0) return false;
        const std::uint32_t columns = std::min(tile_width, width - x);
        const std::uint32_t rows = std::min(tile_height, height - y);
        for (std::uint32_t row = 0; row < rows; ++row) {
          convert_samples(layout, tile.data() + std::size_t{row} * tile_width * stored_pixel,
                          columns, out + (std::size_t{y} + row) * out_row + x * out_pixel);
        }
      }
    }
    return true;
  }
  // Strips row by row: a strip may hold the whole image, a row never more than its width.
  const tmsize_t scanline = TIFFScanlineSize(tiff);
  const std::size_t stored_row = std::size_t{width} * stored_pixel;
  if (scanline <= 0 || static_cast<std::size_t>(scanline) < stored_row) return false;
  std::vector<std::uint8_t> row(static_cast<std::size_t>(scanline));
  for (std::uint32_t y = 0; y < height; ++y) {
    if (TIFFReadScanline(tiff, row.data(), y, 0) < 0) return false;
    convert_samples(layout, row.data(), width, out + std::size_t{y} * out_row);
  }
  return true;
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
  if (const std::optional<DirectLayout> layout = direct_layout(tiff.get())) {
    auto buffer = allocate_pixels(width, height, layout->format);
    if (!buffer) return std::unexpected(buffer.error());
    if (!read_direct(tiff.get(), *layout, width, height, buffer->data)) {
      return std::unexpected(tiff_error(file, "cannot read the image"));
    }
    return std::move(buffer->image);
  }
  // Palettes, YCbCr, CMYK, bilevel and other bit depths, planes and origins: libtiff converts
  // them to RGBA, associating any unassociated alpha on the way.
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
