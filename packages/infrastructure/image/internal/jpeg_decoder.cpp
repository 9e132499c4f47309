// JPEG through libjpeg-turbo: the TurboJPEG API for grey and YCbCr images, the libjpeg API for
// CMYK and YCCK, whose Adobe marker says whether the samples are stored inverted. Any warning
// (a cut file, corrupt entropy data) fails the decode with the library's text.

// jpeglib.h needs size_t and FILE declared before it.
// clang-format off
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>
// clang-format on
#include <turbojpeg.h>

#include <csetjmp>
#include <memory>

#include <fmt/format.h>

#include "infrastructure/image/internal/libjpeg_errors.hpp"
#include "infrastructure/image/internal/pixel_buffer.hpp"
#include "infrastructure/image/internal/raster_decoders.hpp"

namespace tolvane::infrastructure::image::internal {
namespace {

struct TjHandleCloser {
  void operator()(void* handle) const { tjDestroy(handle); }
};
using TjHandle = std::unique_ptr<void, TjHandleCloser>;

std::string turbojpeg_error(void* handle) {
  return fmt::format("JPEG: {}", tjGetErrorStr2(handle));
}

// Warnings end the decode as errors do.
void on_message(j_common_ptr cinfo, int level) {
  if (level < 0) jump_on_libjpeg_error(cinfo);
}

struct CmykHeader {
  JDIMENSION width;
  JDIMENSION height;
};

// Phase one reads the header so the caller can allocate; phase two fills `rgb` with the image
// converted from CMYK. Returns false with `errors->message` set on failure.
bool decompress_cmyk(Bytes bytes, LibjpegErrors* errors, CmykHeader* header, std::uint8_t* rgb,
                     std::uint8_t* row) {
  jpeg_decompress_struct cinfo;
  cinfo.err = jpeg_std_error(&errors->base);
  errors->base.error_exit = jump_on_libjpeg_error;
  errors->base.emit_message = on_message;
  if (setjmp(errors->jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&cinfo, TRUE);
  cinfo.out_color_space = JCS_CMYK;
  if (rgb == nullptr) {
    header->width = cinfo.image_width;
    header->height = cinfo.image_height;
    jpeg_destroy_decompress(&cinfo);
    return true;
  }
  jpeg_start_decompress(&cinfo);
  // Adobe's files store CMYK inverted (255 is no ink); the marker says so.
  const bool inverted = cinfo.saw_Adobe_marker;
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW rows[1] = {row};
    const JDIMENSION y = cinfo.output_scanline;
    jpeg_read_scanlines(&cinfo, rows, 1);
    std::uint8_t* out = rgb + std::size_t{y} * cinfo.output_width * 3;
    for (JDIMENSION x = 0; x < cinfo.output_width; ++x) {
      const unsigned k = inverted ? row[4 * x + 3] : 255u - row[4 * x + 3];
      for (int c = 0; c < 3; ++c) {
        const unsigned ink = inverted ? row[4 * x + c] : 255u - row[4 * x + c];
        out[3 * x + c] = static_cast<std::uint8_t>((ink * k + 127) / 255);
      }
    }
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

DecodeResult decode_cmyk(Bytes bytes) {
  LibjpegErrors errors{};
  CmykHeader header{};
  if (!decompress_cmyk(bytes, &errors, &header, nullptr, nullptr)) {
    return std::unexpected(fmt::format("JPEG: {}", errors.message));
  }
  auto buffer = allocate_pixels(header.width, header.height, PixelFormat::kRgb);
  if (!buffer) return std::unexpected(buffer.error());
  auto row = std::make_unique_for_overwrite<std::uint8_t[]>(std::size_t{header.width} * 4);
  if (!decompress_cmyk(bytes, &errors, &header, buffer->data, row.get())) {
    return std::unexpected(fmt::format("JPEG: {}", errors.message));
  }
  return std::move(buffer->image);
}

}  // namespace

DecodeResult decode_jpeg(Bytes bytes, std::optional<ImageSize> at_least) {
  TjHandle handle(tjInitDecompress());
  if (!handle) return std::unexpected(turbojpeg_error(nullptr));
  int width = 0;
  int height = 0;
  int subsampling = 0;
  int colorspace = 0;
  if (tjDecompressHeader3(handle.get(), bytes.data(), static_cast<unsigned long>(bytes.size()),
                          &width, &height, &subsampling, &colorspace) != 0) {
    return std::unexpected(turbojpeg_error(handle.get()));
  }
  if (colorspace == TJCS_CMYK || colorspace == TJCS_YCCK) return decode_cmyk(bytes);

  // The strongest reduction that keeps both sides at least the wanted ones; TurboJPEG rounds
  // scaled sides up.
  int reduced_width = width;
  int reduced_height = height;
  if (at_least) {
    for (const int denominator : {8, 4, 2}) {
      const tjscalingfactor factor{1, denominator};
      const int w = TJSCALED(width, factor);
      const int h = TJSCALED(height, factor);
      if (static_cast<std::uint32_t>(w) >= at_least->width &&
          static_cast<std::uint32_t>(h) >= at_least->height) {
        reduced_width = w;
        reduced_height = h;
        break;
      }
    }
  }

  const bool gray = colorspace == TJCS_GRAY;
  auto buffer = allocate_pixels(static_cast<std::uint64_t>(reduced_width),
                                static_cast<std::uint64_t>(reduced_height),
                                gray ? PixelFormat::kGray : PixelFormat::kRgb);
  if (!buffer) return std::unexpected(buffer.error());
  if (tjDecompress2(handle.get(), bytes.data(), static_cast<unsigned long>(bytes.size()),
                    buffer->data, reduced_width, 0, reduced_height, gray ? TJPF_GRAY : TJPF_RGB,
                    TJFLAG_STOPONWARNING) != 0) {
    return std::unexpected(turbojpeg_error(handle.get()));
  }
  if (reduced_width != width || reduced_height != height) {
    buffer->image.reduced_from =
        ImageSize{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
  }
  return std::move(buffer->image);
}

}  // namespace tolvane::infrastructure::image::internal
