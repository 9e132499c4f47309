// Decoding a 2000 x 3000 page: decode_image of a JPEG (quality 90), a PNG and a lossy WebP
// against the same library called directly into a buffer allocated once (tjDecompress2, libpng's
// simplified API, WebPDecodeRGBInto); aim within 1.1x each. Then the margin detection of the
// decoded page against its decode (aim: under 5 % of it).
// Then samples as stored, on a 1400 x 2000 page: decode_image of a 16-bit RGB PNG against
// libpng's own row loop with the same transform (16 bits scaled to 8), and of a tiled RGB TIFF
// (LZW, 256 x 256 tiles) against libtiff's own tile loop copying each tile into the image, both
// over the bytes in memory into a buffer allocated once (aim within 1.1x each).
// The pages are encoded here by the same libraries, from a synthetic page with a white border.

#include <png.h>
#include <tiffio.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <webp/decode.h>
#include <webp/encode.h>

#include "infrastructure/image/decode_image.hpp"
#include "infrastructure/layout/detection.hpp"

namespace {

using tolvane::infrastructure::image::decode_image;

constexpr int kWidth = 2000;
constexpr int kHeight = 3000;
// The border has the same width on both page sizes: it leaves 1760 x 2760 pixels of content on the
// large page and 1160 x 1760 on the stored one.
constexpr int kBorder = 120;

// A scanned-page stand-in: white margins, grey panels with gradients and dark text-like strokes.
std::vector<std::uint8_t> page_pixels(int width = kWidth, int height = kHeight) {
  // Packed RGB with no padding between rows, 18,000,000 bytes for the default size. The encoders
  // below rely on this layout when they pass a stride of 0 or width * 3.
  std::vector<std::uint8_t> rgb(std::size_t{static_cast<std::size_t>(width)} * height * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = &rgb[(std::size_t{static_cast<std::size_t>(y)} * width + x) * 3];
      // On the 2000-pixel width, x = 119 is the last column of the left margin and x = 1880 the
      // first of the right one.
      const bool margin =
          x < kBorder || x >= width - kBorder || y < kBorder || y >= height - kBorder;
      if (margin) {
        p[0] = p[1] = p[2] = 255;
        continue;
      }
      // Strokes fill 9 rows out of every 45, with gaps along x. At y = 135, 135 / 9 = 15 is a
      // multiple of 5; at x = 200, (1400 + 135) / 13 = 118 leaves 1 when divided by 3, so the
      // pixel is dark.
      const bool stroke = (y / 9) % 5 == 0 && ((x * 7 + y) / 13) % 3 != 0;
      // A panel's base is at most 209, and the channels add at most 39 and 29, so the largest
      // value is 248 and the casts below never wrap.
      const int base = stroke ? 20 : 90 + (x + y) % 120;
      p[0] = static_cast<std::uint8_t>(base);
      p[1] = static_cast<std::uint8_t>(base + (y % 40));
      p[2] = static_cast<std::uint8_t>(base + (x % 30));
    }
  }
  return rgb;
}

struct Pages {
  std::vector<std::uint8_t> jpeg;
  std::vector<std::uint8_t> png;
  std::vector<std::uint8_t> webp;
};

// Encoded once, on first use, and kept for the whole run. The benchmarks fetch the reference
// before their loops, so encoding is never timed.
const Pages& pages() {
  static const Pages encoded = [] {
    const auto rgb = page_pixels();
    Pages out;
    tjhandle compressor = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long jpeg_size = 0;
    // A null buffer with size 0 lets TurboJPEG allocate the output itself, which is why it is
    // copied and then released with tjFree. The pitch of 0 means tightly packed rows.
    if (tjCompress2(compressor, rgb.data(), kWidth, 0, kHeight, TJPF_RGB, &jpeg, &jpeg_size,
                    TJSAMP_420, 90, 0) != 0) {
      throw std::runtime_error(tjGetErrorStr2(compressor));
    }
    out.jpeg.assign(jpeg, jpeg + jpeg_size);
    tjFree(jpeg);
    tjDestroy(compressor);

    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = kWidth;
    image.height = kHeight;
    image.format = PNG_FORMAT_RGB;
    png_alloc_size_t png_size = 0;
    // With a null buffer, libpng only works out how many bytes the file needs and stores that in
    // png_size; the second call then writes into a buffer of that size.
    png_image_write_to_memory(&image, nullptr, &png_size, 0, rgb.data(), 0, nullptr);
    out.png.resize(png_size);
    if (png_image_write_to_memory(&image, out.png.data(), &png_size, 0, rgb.data(), 0, nullptr) ==
        0) {
      throw std::runtime_error(image.message);
    }
    // The second call leaves the number of bytes really written in png_size, so the vector ends
    // exactly where the file does.
    out.png.resize(png_size);

    std::uint8_t* webp = nullptr;
    // The stride is given in bytes, 6000 for a row of 2000 pixels. The encoder allocates the
    // output and returns 0 on failure; WebPFree releases it after the copy.
    const std::size_t webp_size = WebPEncodeRGB(rgb.data(), kWidth, kHeight, kWidth * 3, 90, &webp);
    if (webp_size == 0) throw std::runtime_error("WebP encoding failed");
    out.webp.assign(webp, webp + webp_size);
    WebPFree(webp);
    return out;
  }();
  return encoded;
}

// The result is created and destroyed within each iteration, so its allocation and release are
// timed. The direct benchmarks reuse one buffer, and their aim has to be read with that in mind.
void decode_with_decode_image(benchmark::State& state, const std::vector<std::uint8_t>& bytes) {
  for (auto _ : state) {
    auto image = decode_image(bytes);
    if (!image) state.SkipWithError(image.error().c_str());
    benchmark::DoNotOptimize(image);
  }
}

void BM_DecodeImageJpeg(benchmark::State& state) {
  decode_with_decode_image(state, pages().jpeg);
}
BENCHMARK(BM_DecodeImageJpeg)->Unit(benchmark::kMillisecond);

void BM_TurboJpegDirect(benchmark::State& state) {
  const auto& bytes = pages().jpeg;
  // Allocated before the loop, so the baseline measures decoding alone. The decompressor handle is
  // reused in the same way.
  std::vector<std::uint8_t> out(std::size_t{kWidth} * kHeight * 3);
  tjhandle handle = tjInitDecompress();
  for (auto _ : state) {
    // The flag turns a decoder warning into a failure, so a damaged page cannot pass for a quick
    // decode.
    if (tjDecompress2(handle, bytes.data(), bytes.size(), out.data(), kWidth, 0, kHeight, TJPF_RGB,
                      TJFLAG_STOPONWARNING) != 0) {
      state.SkipWithError(tjGetErrorStr2(handle));
    }
    benchmark::DoNotOptimize(out.data());
  }
  tjDestroy(handle);
}
BENCHMARK(BM_TurboJpegDirect)->Unit(benchmark::kMillisecond);

void BM_DecodeImagePng(benchmark::State& state) {
  decode_with_decode_image(state, pages().png);
}
BENCHMARK(BM_DecodeImagePng)->Unit(benchmark::kMillisecond);

void BM_LibpngSimplifiedDirect(benchmark::State& state) {
  const auto& bytes = pages().png;
  std::vector<std::uint8_t> out(std::size_t{kWidth} * kHeight * 3);
  for (auto _ : state) {
    // A new structure for each pass: png_image_finish_read releases the reading state held in it,
    // so the next decode has to begin from a zeroed one.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0) {
      state.SkipWithError(image.message);
    }
    // Set between the two calls on purpose: beginning the read fills in the file's own format, and
    // finishing it converts to whatever is set here.
    image.format = PNG_FORMAT_RGB;
    if (png_image_finish_read(&image, nullptr, out.data(), 0, nullptr) == 0) {
      state.SkipWithError(image.message);
    }
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_LibpngSimplifiedDirect)->Unit(benchmark::kMillisecond);

void BM_DecodeImageWebp(benchmark::State& state) {
  decode_with_decode_image(state, pages().webp);
}
BENCHMARK(BM_DecodeImageWebp)->Unit(benchmark::kMillisecond);

void BM_WebpDirect(benchmark::State& state) {
  const auto& bytes = pages().webp;
  std::vector<std::uint8_t> out(std::size_t{kWidth} * kHeight * 3);
  for (auto _ : state) {
    // The library checks the buffer size and the stride of 6000 bytes a row against the picture
    // and returns null on failure.
    if (WebPDecodeRGBInto(bytes.data(), bytes.size(), out.data(), out.size(), kWidth * 3) ==
        nullptr) {
      state.SkipWithError("WebP decoding failed");
    }
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_WebpDirect)->Unit(benchmark::kMillisecond);

// Samples as stored: a 16-bit PNG and a tiled TIFF of a smaller page.
constexpr int kStoredWidth = 1400;
constexpr int kStoredHeight = 2000;
// Neither side of the stored page is a multiple of 256, so its 6 x 8 tiles include partial ones:
// the last column holds 120 pixels of picture and the last row 208.
constexpr std::uint32_t kTileSide = 256;

// libpng may hand over the file in pieces of different sizes, so each is added at the end. The io
// pointer is the vector that write_png16 registered.
void append_png_bytes(png_structp png, png_bytep data, std::size_t size) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + size);
}

// `rows` (16-bit RGB, native order) written by libpng into `out`; false on libpng's error.
bool write_png16(std::vector<std::uint8_t>& out, std::vector<png_bytep>& rows) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // An error inside libpng jumps back here instead of returning. The jump runs no destructors, so
  // this function keeps only raw pointers and leaves the vectors to its caller; objects with
  // destructors should stay out of it.
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &out, append_png_bytes, nullptr);
  png_set_IHDR(png, info, kStoredWidth, kStoredHeight, 16, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // Called after the header is written and before the rows, because it changes how the row data
  // that follows is treated.
  png_set_swap(png);  // the samples are little-endian in memory, big-endian in the file
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

std::vector<std::uint8_t> encode_png16(const std::vector<std::uint8_t>& rgb) {
  // Each sample widened to 16 bits with a low byte of its own, so that scaling to 8 bits rounds.
  std::vector<std::uint16_t> samples(rgb.size());
  for (std::size_t i = 0; i < rgb.size(); ++i) {
    // The low byte steps through all 256 values, since 37 is odd. A sample of 200 at i = 3 becomes
    // 51200 + 111 = 51311. A high byte of 20 with a low byte of 255 is 5375, which scales to 21
    // and not 20, so merely dropping the low byte would give a different result.
    samples[i] = static_cast<std::uint16_t>(rgb[i] << 8 | ((i * 37) & 0xFF));
  }
  std::vector<png_bytep> rows(kStoredHeight);
  for (int y = 0; y < kStoredHeight; ++y) {
    // The pointers lead into `samples`, which must not be resized or released before the PNG is
    // written. Row 1 starts at sample 4200, that is 1400 * 3.
    rows[static_cast<std::size_t>(y)] = reinterpret_cast<png_bytep>(
        &samples[std::size_t{static_cast<std::size_t>(y)} * kStoredWidth * 3]);
  }
  std::vector<std::uint8_t> out;
  if (!write_png16(out, rows)) throw std::runtime_error("16-bit PNG encoding failed");
  return out;
}

// Written through libtiff to a temporary file, read back into memory and removed. The process id
// in the name keeps two runs at the same time from sharing a file.
std::vector<std::uint8_t> encode_tiled_tiff(const std::vector<std::uint8_t>& rgb) {
  const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                     ("tolvane-bench-" + std::to_string(::getpid()) + ".tif");
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  if (tiff == nullptr) throw std::runtime_error("cannot write the TIFF page");
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, kStoredWidth);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, kStoredHeight);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  // TIFF requires tile sides to be multiples of 16, and the layout tags must be set before the
  // first tile is written.
  TIFFSetField(tiff, TIFFTAG_TILEWIDTH, kTileSide);
  TIFFSetField(tiff, TIFFTAG_TILELENGTH, kTileSide);
  std::vector<std::uint8_t> tile(std::size_t{kTileSide} * kTileSide * 3);
  for (std::uint32_t y = 0; y < kStoredHeight; y += kTileSide) {
    for (std::uint32_t x = 0; x < kStoredWidth; x += kTileSide) {
      // Tiles at the right and bottom edges are only partly covered by the copy below; clearing
      // first keeps pixels of the previous tile out of their padding.
      std::fill(tile.begin(), tile.end(), 0);
      const std::uint32_t columns = std::min<std::uint32_t>(kTileSide, kStoredWidth - x);
      const std::uint32_t rows = std::min<std::uint32_t>(kTileSide, kStoredHeight - y);
      for (std::uint32_t row = 0; row < rows; ++row) {
        // The two sides have different strides: a tile row is always 256 pixels long, a page row
        // 1400. At x = 1280 only 120 pixels are copied.
        std::memcpy(&tile[std::size_t{row} * kTileSide * 3],
                    &rgb[((std::size_t{y} + row) * kStoredWidth + x) * 3],
                    std::size_t{columns} * 3);
      }
      if (TIFFWriteTile(tiff, tile.data(), x, y, 0, 0) < 0) {
        TIFFClose(tiff);
        throw std::runtime_error("cannot write a TIFF tile");
      }
    }
  }
  // Closing writes out what libtiff still holds, including the directory that describes the image,
  // so it has to come before the file is read back.
  TIFFClose(tiff);
  std::ifstream file(path, std::ios::binary);
  std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file), {}};
  std::filesystem::remove(path);
  return bytes;
}

struct StoredPages {
  std::vector<std::uint8_t> png16;
  std::vector<std::uint8_t> tiled_tiff;
};

// Both files are made from the same pixels, once, outside the timed loops.
const StoredPages& stored_pages() {
  static const StoredPages encoded = [] {
    const auto rgb = page_pixels(kStoredWidth, kStoredHeight);
    return StoredPages{encode_png16(rgb), encode_tiled_tiff(rgb)};
  }();
  return encoded;
}

// A reading position over bytes owned elsewhere: the vector must outlive it. `pos` never passes
// the end, because read_png_bytes checks before it moves on.
struct PngInput {
  const std::vector<std::uint8_t>& bytes;
  std::size_t pos = 0;
};

void read_png_bytes(png_structp png, png_bytep out, std::size_t size) {
  auto* input = static_cast<PngInput*>(png_get_io_ptr(png));
  // Since `pos` is at most the size, the subtraction cannot wrap. png_error does not return; it
  // jumps to the setjmp in libpng_rows, so the copy below always has enough bytes.
  if (size > input->bytes.size() - input->pos) png_error(png, "the file ends inside its data");
  std::memcpy(out, input->bytes.data() + input->pos, size);
  input->pos += size;
}

// libpng's reading loop: the header, 16 bits scaled to 8, one png_read_row per row into `out`.
bool libpng_rows(PngInput& input, std::uint8_t* out) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // Errors from libpng and from read_png_bytes land here. As in write_png16, only raw pointers
  // live in this function, because the jump skips destructors.
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, &input, read_png_bytes);
  png_read_info(png, info);
  png_set_scale_16(png);
  // Makes the scaling take effect in the reported layout, so it must run before the row size is
  // asked for: 4200 bytes instead of 8400. With the larger figure the rows would overrun the
  // caller's 8-bit buffer.
  png_read_update_info(png, info);
  const std::size_t row_bytes = png_get_rowbytes(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  // A single pass is enough because write_png16 stores the picture without interlacing.
  for (png_uint_32 y = 0; y < height; ++y) png_read_row(png, out + y * row_bytes, nullptr);
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

void BM_DecodeImagePng16(benchmark::State& state) {
  decode_with_decode_image(state, stored_pages().png16);
}
BENCHMARK(BM_DecodeImagePng16)->Unit(benchmark::kMillisecond);

// A library's own loop `read` (false when it fails) over `bytes`, into one RGB buffer.
template <class Read>
void own_loop(benchmark::State& state, const std::vector<std::uint8_t>& bytes, Read read) {
  // Room for 8-bit RGB, 8,400,000 bytes, allocated once for the whole run. `read` gets only a
  // pointer, so it must not write more than one stored page.
  std::vector<std::uint8_t> out(std::size_t{kStoredWidth} * kStoredHeight * 3);
  for (auto _ : state) {
    if (!read(bytes, out.data())) state.SkipWithError("the library's own loop failed");
    benchmark::DoNotOptimize(out.data());
  }
}

void BM_LibpngRowLoop(benchmark::State& state) {
  own_loop(state, stored_pages().png16,
           [](const std::vector<std::uint8_t>& bytes, std::uint8_t* out) {
             // A new input on every call, so that each iteration reads from the first byte.
             PngInput input{bytes};
             return libpng_rows(input, out);
           });
}
BENCHMARK(BM_LibpngRowLoop)->Unit(benchmark::kMillisecond);

// The TIFF's bytes as a file libtiff reads and maps, as decode_image gives them.
struct TiffInput {
  const std::vector<std::uint8_t>& bytes;
  toff_t pos = 0;
};

tmsize_t tiff_read(thandle_t handle, void* out, tmsize_t size) {
  auto* input = static_cast<TiffInput*>(handle);
  // A seek may leave the position at or past the end, so this is tested before the subtraction,
  // which would otherwise wrap. Returning 0 tells libtiff that nothing is left; near the end a
  // shorter count is returned.
  if (size <= 0 || input->pos >= input->bytes.size()) return 0;
  const auto n = std::min<toff_t>(static_cast<toff_t>(size), input->bytes.size() - input->pos);
  std::memcpy(out, input->bytes.data() + input->pos, n);
  input->pos += n;
  return static_cast<tmsize_t>(n);
}
// TIFFClientOpen takes a write procedure even for a file opened for reading; this one reports
// failure.
tmsize_t tiff_write(thandle_t, void*, tmsize_t) {
  return -1;
}
// toff_t is unsigned, so a step backwards arrives as a huge number and the sum wraps to the right
// place: with 100 bytes, SEEK_END and -8 give 92. The result is not limited to the size; tiff_read
// deals with positions past the end.
toff_t tiff_seek(thandle_t handle, toff_t offset, int whence) {
  auto* input = static_cast<TiffInput*>(handle);
  const toff_t base = whence == SEEK_CUR   ? input->pos
                      : whence == SEEK_END ? input->bytes.size()
                                           : 0;
  input->pos = base + offset;
  return input->pos;
}
int tiff_close(thandle_t) {
  return 0;
}
toff_t tiff_size(thandle_t handle) {
  return static_cast<TiffInput*>(handle)->bytes.size();
}
// Hands libtiff the vector's own memory without a copy; returning 1 reports that the mapping
// succeeded. The cast drops const only because the interface asks for a plain pointer, and the
// file is opened for reading.
int tiff_map(thandle_t handle, void** base, toff_t* size) {
  auto* input = static_cast<TiffInput*>(handle);
  *base = const_cast<std::uint8_t*>(input->bytes.data());
  *size = input->bytes.size();
  return 1;
}
void tiff_unmap(thandle_t, void*, toff_t) {}

// libtiff's tile loop: each tile read with TIFFReadTile and its rows copied into `out` (out of
// line, so that instruction counts can be taken of it alone).
[[gnu::noinline]] bool libtiff_tiles(TiffInput& input, std::vector<std::uint8_t>& tile,
                                     std::uint8_t* out) {
  // The name serves libtiff's messages only; the data comes through the callbacks, with `input` as
  // their handle.
  TIFF* tiff = TIFFClientOpen("page", "r", &input, tiff_read, tiff_write, tiff_seek, tiff_close,
                              tiff_size, tiff_map, tiff_unmap);
  if (tiff == nullptr) return false;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
  // The caller keeps `tile` between iterations, so only the first call allocates and later ones
  // find it at the right size already.
  tile.resize(static_cast<std::size_t>(TIFFTileSize(tiff)));
  const std::size_t row_bytes = std::size_t{width} * 3;
  // Tested in all three loops: the first failed tile ends the work, nothing is copied from it, and
  // TIFFClose still runs.
  bool read = true;
  for (std::uint32_t y = 0; read && y < height; y += kTileSide) {
    for (std::uint32_t x = 0; read && x < width; x += kTileSide) {
      read = TIFFReadTile(tiff, tile.data(), x, y, 0, 0) >= 0;
      // Tiles come back at full size, padding included, but `out` has room for the picture only.
      // At x = 1280 this gives 120 columns, at y = 1792 it gives 208 rows.
      const std::uint32_t columns = std::min(kTileSide, width - x);
      const std::uint32_t rows = std::min(kTileSide, height - y);
      for (std::uint32_t row = 0; read && row < rows; ++row) {
        std::memcpy(out + (std::size_t{y} + row) * row_bytes + std::size_t{x} * 3,
                    &tile[std::size_t{row} * kTileSide * 3], std::size_t{columns} * 3);
      }
    }
  }
  TIFFClose(tiff);
  return read;
}

void BM_DecodeImageTiledTiff(benchmark::State& state) {
  decode_with_decode_image(state, stored_pages().tiled_tiff);
}
BENCHMARK(BM_DecodeImageTiledTiff)->Unit(benchmark::kMillisecond);

void BM_LibtiffTileLoop(benchmark::State& state) {
  // Declared outside the loop so that the tile buffer, like the output, is not allocated anew in
  // each iteration.
  std::vector<std::uint8_t> tile;
  own_loop(state, stored_pages().tiled_tiff,
           [&tile](const std::vector<std::uint8_t>& bytes, std::uint8_t* out) {
             TiffInput input{bytes};
             return libtiff_tiles(input, tile, out);
           });
}
BENCHMARK(BM_LibtiffTileLoop)->Unit(benchmark::kMillisecond);

void BM_DetectImage(benchmark::State& state) {
  // Decoded once before timing, so the loop measures detection alone; its time is to be compared
  // with BM_DecodeImageJpeg, which decodes the same page. A failed decode has to leave here, since
  // the loop dereferences the image.
  const auto image = decode_image(pages().jpeg);
  if (!image) {
    state.SkipWithError(image.error().c_str());
    return;
  }
  const tolvane::infrastructure::layout::BlankMarginDetector detector;
  for (auto _ : state) benchmark::DoNotOptimize(detector.detect_image(*image));
}
BENCHMARK(BM_DetectImage)->Unit(benchmark::kMillisecond);

}  // namespace
