/*
 * Adapts a synchronous upscaler engine to the coroutine interface for batch pages. The whole chain
 * for a page runs as one blocking job, so the page stays on one thread from decoding to encoding.
 * Each step that fails ends the job with an empty optional, and the reason is dropped there.
 */
#pragma once

// Test support: batch pages enlarged by a real upscaler engine, as the upscale service does it:
// decoded, enlarged and encoded as JPEG at quality 92 on the blocking pool; none on any failure.
// No cache and no limit of its own.

#include <turbojpeg.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/services/batch_page_upscaler.hpp"
#include "infrastructure/image/decode_image.hpp"
#include "infrastructure/upscale/upscaler.hpp"
#include "platform/runtime/runtime.hpp"

namespace tolvane::core::testing {

inline std::expected<std::vector<std::uint8_t>, std::string> encode_jpeg_q92(
    const infrastructure::image::DecodedImage& image) {
  using infrastructure::image::PixelFormat;
  int format = TJPF_RGB;
  if (image.format == PixelFormat::kRgba) format = TJPF_RGBA;
  if (image.format == PixelFormat::kGray) format = TJPF_GRAY;
  // Refused before the compressor is made, so this early return has nothing to free.
  if (image.format == PixelFormat::kGrayAlpha) return std::unexpected("grey with alpha");
  tjhandle handle = tjInitCompress();
  // A null buffer of size 0 makes TurboJPEG allocate the output itself, which is why `tjFree` must
  // release it.
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // The 0 after the width is the pitch: rows are packed without padding, so an RGB row of 100
  // pixels takes 300 bytes.
  const int status = tjCompress2(
      handle, image.pixels.get(), static_cast<int>(image.width), 0, static_cast<int>(image.height),
      format, &out, &size, image.format == PixelFormat::kGray ? TJSAMP_GRAY : TJSAMP_420, 92, 0);
  std::vector<std::uint8_t> jpeg;
  // The bytes are copied out before `tjFree`; the status is tested again only after both releases,
  // so a failed run frees its handle too.
  if (status == 0) jpeg.assign(out, out + size);
  tjFree(out);
  tjDestroy(handle);
  if (status != 0) return std::unexpected("tjCompress2 failed");
  return jpeg;
}

class EnginePages final : public services::BatchPageUpscaler {
 public:
  explicit EnginePages(std::shared_ptr<infrastructure::upscale::Upscaler> engine)
      : engine_(std::move(engine)) {}

  bool is_available() const override { return engine_->is_available(); }

  platform::runtime::Task<std::optional<domain::vfs::SharedBytes>> upscale(
      domain::vfs::SharedBytes page,
      infrastructure::upscale::UpscaleSettings settings) const override {
    // The job holds its own copies of the engine pointer and the page and never uses `this`, so it
    // can outlast this object.
    auto job = [engine = engine_, page, settings]() -> std::optional<domain::vfs::SharedBytes> {
      auto decoded = infrastructure::image::decode_image(*page);
      if (!decoded) return std::nullopt;
      auto enlarged = engine->upscale(*decoded, static_cast<std::uint8_t>(settings.strategy),
                                      settings.tile_size);
      if (!enlarged) return std::nullopt;
      auto jpeg = encode_jpeg_q92(*enlarged);
      if (!jpeg) return std::nullopt;
      return std::make_shared<const std::vector<std::uint8_t>>(std::move(*jpeg));
    };
    auto task = platform::runtime::spawn_blocking(std::move(job));
    auto result = co_await std::move(task);
    // Two layers: the outer result says whether the job gave a value, the inner one whether there
    // is a page. Both failures become the same empty optional.
    co_return result ? *result : std::nullopt;
  }

 private:
  std::shared_ptr<infrastructure::upscale::Upscaler> engine_;
};

}  // namespace tolvane::core::testing
