// WebP through libwebp; an animation's first frame through libwebpdemux's animation decoder,
// which composites it onto the canvas.

#include <cstring>
#include <memory>

#include <fmt/format.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include "infrastructure/image/internal/pixel_buffer.hpp"
#include "infrastructure/image/internal/raster_decoders.hpp"

namespace tolvane::infrastructure::image::internal {
namespace {

const char* status_text(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_OK:
      return "ok";
    case VP8_STATUS_OUT_OF_MEMORY:
      return "out of memory";
    case VP8_STATUS_INVALID_PARAM:
      return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR:
      return "bitstream error";
    case VP8_STATUS_UNSUPPORTED_FEATURE:
      return "unsupported feature";
    case VP8_STATUS_SUSPENDED:
      return "suspended";
    case VP8_STATUS_USER_ABORT:
      return "user abort";
    case VP8_STATUS_NOT_ENOUGH_DATA:
      return "not enough data";
  }
  // Reached only by a status outside the cases above.
  return "unknown error";
}

struct AnimDecoderCloser {
  void operator()(WebPAnimDecoder* decoder) const { WebPAnimDecoderDelete(decoder); }
};

// Decodes by way of the demuxer's canvas: the target buffer is allocated first, the decoder
// composites the first frame in its own memory, and that canvas is then copied out.
DecodeResult first_animation_frame(Bytes bytes, const WebPBitstreamFeatures& features) {
  // Checked before the animation decoder allocates its canvas.
  auto buffer = allocate_pixels(static_cast<std::uint64_t>(features.width),
                                static_cast<std::uint64_t>(features.height), PixelFormat::kRgba);
  if (!buffer) return std::unexpected(buffer.error());
  WebPAnimDecoderOptions options;
  // Fills in the defaults, so it has to run before the fields below are set; it fails when the
  // library's ABI does not match the headers.
  if (!WebPAnimDecoderOptionsInit(&options)) return std::unexpected("WebP: version mismatch");
  options.color_mode = MODE_RGBA;
  options.use_threads = 0;
  // Only points at the input: `bytes` has to stay alive as long as the decoder.
  const WebPData data{bytes.data(), bytes.size()};
  std::unique_ptr<WebPAnimDecoder, AnimDecoderCloser> decoder(WebPAnimDecoderNew(&data, &options));
  if (!decoder) return std::unexpected("WebP: invalid animation");
  WebPAnimInfo info;
  // The copy below takes its length from the buffer, so a canvas of another size would be read
  // past its end or copied with shifted rows.
  if (!WebPAnimDecoderGetInfo(decoder.get(), &info) || info.canvas_width != buffer->image.width ||
      info.canvas_height != buffer->image.height) {
    return std::unexpected("WebP: invalid animation");
  }
  std::uint8_t* frame = nullptr;
  int timestamp = 0;
  // `frame` is set to memory that the decoder owns and frees, hence the copy before returning.
  if (!WebPAnimDecoderGetNext(decoder.get(), &frame, &timestamp)) {
    return std::unexpected("WebP: cannot decode the first frame");
  }
  std::memcpy(buffer->data, frame, buffer->image.bytes().size());
  // A member of a local is not moved implicitly on return; without std::move the image would be
  // copied.
  return std::move(buffer->image);
}

}  // namespace

DecodeResult decode_webp(Bytes bytes) {
  WebPBitstreamFeatures features;
  // Reads the header alone, so damage in the pixel data shows up only at the decoding call.
  const VP8StatusCode status = WebPGetFeatures(bytes.data(), bytes.size(), &features);
  if (status != VP8_STATUS_OK) return std::unexpected(fmt::format("WebP: {}", status_text(status)));
  // The simple decoding calls below do not take animated files.
  if (features.has_animation) return first_animation_frame(bytes, features);

  // This choice and the choice of decoding call below must agree, as each call writes a fixed 3 or
  // 4 bytes per pixel.
  const PixelFormat format = features.has_alpha ? PixelFormat::kRgba : PixelFormat::kRgb;
  auto buffer = allocate_pixels(static_cast<std::uint64_t>(features.width),
                                static_cast<std::uint64_t>(features.height), format);
  if (!buffer) return std::unexpected(buffer.error());
  const std::size_t size = buffer->image.bytes().size();
  const int stride = static_cast<int>(buffer->image.row_bytes());
  // libwebp writes straight into the buffer and returns null if the size and stride given cannot
  // hold the picture.
  const std::uint8_t* done =
      features.has_alpha
          ? WebPDecodeRGBAInto(bytes.data(), bytes.size(), buffer->data, size, stride)
          : WebPDecodeRGBInto(bytes.data(), bytes.size(), buffer->data, size, stride);
  if (done == nullptr) return std::unexpected("WebP: cannot decode the image");
  return std::move(buffer->image);
}

}  // namespace tolvane::infrastructure::image::internal
