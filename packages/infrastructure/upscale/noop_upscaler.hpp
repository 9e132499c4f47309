#pragma once

// `NoopUpscaler`: the engine shared when the upscaler library is absent. It reports itself
// unavailable, sees no GPU, and only resizes: `upscale` gives the image at twice its width and
// height by nearest-neighbour sampling, in its own pixel format. Holds no state; thread-safe.

#include "infrastructure/upscale/upscaler.hpp"

namespace tolvane::infrastructure::upscale {

class NoopUpscaler final : public Upscaler {
 public:
  [[nodiscard]] bool is_available() override { return false; }
  [[nodiscard]] std::uint32_t gpu_count() override { return 0; }
  using Upscaler::upscale;
  // Fails only with `OutOfMemory`, when the enlarged image cannot be allocated; never stops.
  [[nodiscard]] std::expected<image::DecodedImage, UpscaleError> upscale(
      const image::DecodedImage& image, std::uint8_t strategy, std::uint32_t tile_size,
      std::stop_token stop) override;
  void release() override {}
};

}  // namespace tolvane::infrastructure::upscale
