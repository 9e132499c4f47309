// JPEG 2000 through OpenJPEG over a memory stream: JP2 files and raw codestreams, every component
// the size of the first, samples of any precision brought to 8 bits.

#include <openjpeg.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "infrastructure/image/decode_image.hpp"
#include "infrastructure/image/internal/pixel_buffer.hpp"
#include "infrastructure/image/internal/signatures.hpp"

namespace tolvane::infrastructure::image {
namespace {

// The state the three stream callbacks share. It does not own the bytes, and each callback keeps
// `pos` between 0 and their size, which the subtractions below rely on.
struct MemoryStream {
  std::span<const std::uint8_t> bytes;
  std::size_t pos = 0;
};

OPJ_SIZE_T read_stream(void* out, OPJ_SIZE_T size, void* user) {
  auto* stream = static_cast<MemoryStream*>(user);
  // OpenJPEG takes -1, not 0, as the end of the stream. A short read is fine: asked for 100 bytes
  // with 30 left, this returns 30, and the next call returns -1.
  if (stream->pos >= stream->bytes.size()) return static_cast<OPJ_SIZE_T>(-1);
  const std::size_t n = std::min<std::size_t>(size, stream->bytes.size() - stream->pos);
  std::memcpy(out, stream->bytes.data() + stream->pos, n);
  stream->pos += n;
  return n;
}

OPJ_OFF_T skip_stream(OPJ_OFF_T offset, void* user) {
  auto* stream = static_cast<MemoryStream*>(user);
  const auto size = static_cast<OPJ_OFF_T>(stream->bytes.size());
  // The move is cut at both ends and the distance really covered is returned: at 90 of 100 bytes,
  // an offset of 20 stops at 100 and gives 10. A negative offset moves back, at most to 0.
  const OPJ_OFF_T target =
      std::clamp<OPJ_OFF_T>(static_cast<OPJ_OFF_T>(stream->pos) + offset, 0, size);
  const OPJ_OFF_T moved = target - static_cast<OPJ_OFF_T>(stream->pos);
  stream->pos = static_cast<std::size_t>(target);
  return moved;
}

OPJ_BOOL seek_stream(OPJ_OFF_T offset, void* user) {
  auto* stream = static_cast<MemoryStream*>(user);
  // Seeking to exactly the size is allowed; the next read then reports the end. A refused seek
  // leaves the position as it was.
  if (offset < 0 || static_cast<std::uint64_t>(offset) > stream->bytes.size()) return OPJ_FALSE;
  stream->pos = static_cast<std::size_t>(offset);
  return OPJ_TRUE;
}

void ignore_message(const char*, void*) {}

struct CodecDestroy {
  void operator()(opj_codec_t* codec) const { opj_destroy_codec(codec); }
};
struct StreamDestroy {
  void operator()(opj_stream_t* stream) const { opj_stream_destroy(stream); }
};
struct ImageDestroy {
  void operator()(opj_image_t* image) const { opj_image_destroy(image); }
};

constexpr std::uint32_t kMaxComponents = 4;

// Brings one sample to 0..255. Signed samples are first shifted up by half their range, so at 8
// bits -128 becomes 0. Deeper ones drop their low bits (12-bit 4095 >> 4 is 255); shallower ones
// are scaled with rounding (4-bit 7 gives (1785 + 7) / 15 = 119). `prec` must be 1 to 31, which
// the caller checks.
std::uint8_t to_8_bits(OPJ_INT32 sample, const opj_image_comp_t& comp) {
  const std::int64_t offset = comp.sgnd ? std::int64_t{1} << (comp.prec - 1) : 0;
  const std::int64_t max = (std::int64_t{1} << comp.prec) - 1;
  const std::int64_t v = std::clamp<std::int64_t>(std::int64_t{sample} + offset, 0, max);
  if (comp.prec == 8) return static_cast<std::uint8_t>(v);
  if (comp.prec > 8) return static_cast<std::uint8_t>(v >> (comp.prec - 8));
  return static_cast<std::uint8_t>((v * 255 + max / 2) / max);
}

}  // namespace

std::optional<DecodedImage> decode_jpeg2000(std::span<const std::uint8_t> bytes) {
  OPJ_CODEC_FORMAT codec_format;
  if (internal::has_signature(bytes, internal::kJp2Signature)) {
    codec_format = OPJ_CODEC_JP2;
  } else if (internal::has_signature(bytes, internal::kJ2kCodestream)) {
    codec_format = OPJ_CODEC_J2K;
  } else {
    return std::nullopt;
  }

  // Declared before the stream, which keeps a pointer to it, so that it is destroyed after the
  // stream. The null passed with it below means OpenJPEG has nothing to free.
  MemoryStream memory{bytes, 0};
  std::unique_ptr<opj_stream_t, StreamDestroy> stream(
      opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE));
  if (!stream) return std::nullopt;
  opj_stream_set_user_data(stream.get(), &memory, nullptr);
  // The callbacks have no way to report the total size, so OpenJPEG is told it here.
  opj_stream_set_user_data_length(stream.get(), bytes.size());
  opj_stream_set_read_function(stream.get(), read_stream);
  opj_stream_set_skip_function(stream.get(), skip_stream);
  opj_stream_set_seek_function(stream.get(), seek_stream);

  std::unique_ptr<opj_codec_t, CodecDestroy> codec(opj_create_decompress(codec_format));
  if (!codec) return std::nullopt;
  opj_set_info_handler(codec.get(), ignore_message, nullptr);
  opj_set_warning_handler(codec.get(), ignore_message, nullptr);
  opj_set_error_handler(codec.get(), ignore_message, nullptr);
  opj_dparameters_t parameters;
  opj_set_default_decoder_parameters(&parameters);
  if (!opj_setup_decoder(codec.get(), &parameters)) return std::nullopt;

  opj_image_t* header = nullptr;
  if (!opj_read_header(stream.get(), codec.get(), &header)) return std::nullopt;
  std::unique_ptr<opj_image_t, ImageDestroy> image(header);
  // Zero has to be refused before `comps[0]` is read.
  if (image->numcomps == 0 || image->numcomps > kMaxComponents) return std::nullopt;
  const opj_image_comp_t& first = image->comps[0];
  const std::uint32_t width = first.w;
  const std::uint32_t height = first.h;
  for (std::uint32_t c = 0; c < image->numcomps; ++c) {
    const opj_image_comp_t& comp = image->comps[c];
    // The copy loop at the end uses one index for every component, so subsampled ones are refused.
    // A precision of 0 would make `to_8_bits` shift by a negative count or divide by zero.
    if (comp.w != width || comp.h != height || comp.prec == 0 || comp.prec > 31)
      return std::nullopt;
  }
  // One component gives value 0 and four give 3, so the order of `PixelFormat` must follow the
  // channel count. The file's colour space is not consulted.
  const auto format = static_cast<PixelFormat>(image->numcomps - 1);
  // Refused before OpenJPEG allocates its sample planes (32 bits a sample, so at most four
  // times the limit).
  if (!internal::check_image_size(width, height, format)) return std::nullopt;
  if (!opj_decode(codec.get(), stream.get(), image.get()) ||
      !opj_end_decompress(codec.get(), stream.get())) {
    return std::nullopt;
  }
  // Checked again after decoding, because the loop below reads width x height samples from each
  // plane, while the buffer is sized from the header's values.
  for (std::uint32_t c = 0; c < image->numcomps; ++c) {
    const opj_image_comp_t& comp = image->comps[c];
    if (comp.data == nullptr || comp.w != width || comp.h != height) return std::nullopt;
  }
  auto buffer = internal::allocate_pixels(width, height, format);
  if (!buffer) return std::nullopt;
  const std::size_t pixels = std::size_t{width} * height;
  const std::uint32_t channels = image->numcomps;
  for (std::uint32_t c = 0; c < channels; ++c) {
    const opj_image_comp_t& comp = image->comps[c];
    // Planes are interleaved: with three channels, component 2 of pixel 5 goes to byte 5 * 3 + 2 =
    // 17.
    for (std::size_t i = 0; i < pixels; ++i)
      buffer->data[i * channels + c] = to_8_bits(comp.data[i], comp);
  }
  return std::move(buffer->image);
}

}  // namespace tolvane::infrastructure::image
