#include "infrastructure/image/jpeg_encode.hpp"

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstddef>

#include <fmt/format.h>

#include "infrastructure/image/internal/libjpeg_errors.hpp"

namespace tolvane::infrastructure::image {

namespace {

// JPEG's largest side.
constexpr std::uint32_t kMaxJpegSide = 65'500;
// The output is first given a quarter of the pixel count, at least this much, so that growing
// it by doubling starts from a real buffer.
constexpr std::size_t kMinReserve = 4096;
// What libjpeg fills before it is appended to the output.
constexpr std::size_t kBlockBytes = 16 * 1024;

// libjpeg writes into a small block that is appended to `out` each time it fills: the reserved
// vector is never zero-filled ahead of the encoder, and only the part written is ever touched
// (a fresh reservation costs a page fault per 4 KiB touched).
struct VectorDestination {
  jpeg_destination_mgr base;
  std::vector<std::uint8_t>* out;
  std::array<std::uint8_t, kBlockBytes> block;
};

void init_destination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<VectorDestination*>(cinfo->dest);
  dest->base.next_output_byte = dest->block.data();
  dest->base.free_in_buffer = dest->block.size();
}

// Called with the whole block full.
boolean empty_output_buffer(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<VectorDestination*>(cinfo->dest);
  dest->out->insert(dest->out->end(), dest->block.begin(), dest->block.end());
  init_destination(cinfo);
  return TRUE;
}

void term_destination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<VectorDestination*>(cinfo->dest);
  const std::size_t filled = dest->block.size() - dest->base.free_in_buffer;
  dest->out->insert(dest->out->end(), dest->block.begin(), dest->block.begin() + filled);
}

// Returns false with `errors->message` set on failure. `out` lives in the caller's frame.
bool compress(const DecodedImage& image, int quality, internal::LibjpegErrors* errors,
              VectorDestination* dest) {
  jpeg_compress_struct cinfo;
  cinfo.err = jpeg_std_error(&errors->base);
  errors->base.error_exit = internal::jump_on_libjpeg_error;
  if (setjmp(errors->jump)) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  dest->base.init_destination = init_destination;
  dest->base.empty_output_buffer = empty_output_buffer;
  dest->base.term_destination = term_destination;
  cinfo.dest = &dest->base;
  cinfo.image_width = image.width;
  cinfo.image_height = image.height;
  const bool rgba = image.format == PixelFormat::kRgba;
  cinfo.input_components = rgba ? 4 : 3;
  // libjpeg-turbo reads RGBA as RGBX: the fourth byte is skipped.
  cinfo.in_color_space = rgba ? JCS_EXT_RGBX : JCS_RGB;
  // The defaults: baseline Huffman coding, YCbCr with 2x2 luminance sampling (4:2:0).
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  const std::size_t stride = image.row_bytes();
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(image.pixels.get() + stride * cinfo.next_scanline);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> encode_jpeg(const DecodedImage& image,
                                                                  int quality) {
  if (image.format != PixelFormat::kRgb && image.format != PixelFormat::kRgba) {
    return std::unexpected(std::string("JPEG encoding takes RGB or RGBA pixels"));
  }
  if (image.width == 0 || image.height == 0 || image.width > kMaxJpegSide ||
      image.height > kMaxJpegSide) {
    return std::unexpected(fmt::format("a {}x{} picture does not fit a JPEG file (sides 1 to {})",
                                       image.width, image.height, kMaxJpegSide));
  }
  std::vector<std::uint8_t> out;
  out.reserve(std::max(kMinReserve, std::size_t{image.width} * image.height / 4));
  internal::LibjpegErrors errors{};
  VectorDestination dest;  // the block is left unfilled
  dest.base = {};
  dest.out = &out;
  if (!compress(image, std::clamp(quality, 1, 100), &errors, &dest)) {
    return std::unexpected(std::string(errors.message));
  }
  return out;
}

}  // namespace tolvane::infrastructure::image
