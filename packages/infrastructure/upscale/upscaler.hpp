#pragma once

// `Upscaler`: the interface of an engine that enlarges a decoded image two-fold. One engine is
// chosen at start-up and shared by `std::shared_ptr` for the whole run; any thread may call any
// operation at any time, so an engine guards its own state.

#include <cstdint>
#include <expected>
#include <stop_token>

#include "infrastructure/image/decode_image.hpp"
#include "infrastructure/upscale/upscale_error.hpp"

namespace tolvane::infrastructure::upscale {

class Upscaler {
 public:
  virtual ~Upscaler() = default;

  // Whether the engine can work at all. Cheap; never loads anything.
  [[nodiscard]] virtual bool is_available() = 0;
  // How many GPUs the engine sees; may load what the engine needs (blocking).
  [[nodiscard]] virtual std::uint32_t gpu_count() = 0;
  // A new image of exactly twice the width and height. `strategy` is the `UpscaleStrategy`
  // discriminant; `tile_size` goes to the engine unchanged (0, the default, is valid). Blocking
  // and CPU- or GPU-bound: callers run it on the blocking pool. A stop requested on `stop` ends
  // the work as soon as the engine can (`Stopped`).
  [[nodiscard]] virtual std::expected<image::DecodedImage, UpscaleError> upscale(
      const image::DecodedImage& image, std::uint8_t strategy, std::uint32_t tile_size,
      std::stop_token stop) = 0;
  // The same, never stopped.
  [[nodiscard]] std::expected<image::DecodedImage, UpscaleError> upscale(
      const image::DecodedImage& image, std::uint8_t strategy, std::uint32_t tile_size) {
    return upscale(image, strategy, tile_size, std::stop_token{});
  }
  // Gives back what the engine holds (GPU handles, libraries); the next `upscale` or `gpu_count`
  // acquires them again.
  virtual void release() = 0;
};

}  // namespace tolvane::infrastructure::upscale
