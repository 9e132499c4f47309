#pragma once

#include <cstdint>

namespace tolvane::domain::entities {

// The upscaler model. Shared by the reader settings, which store it by its variant name, and by
// the upscaling services, which derive model files and cache keys from it. Held in one byte.
enum class UpscaleStrategy : std::uint8_t {
  Conservative = 0,
  Denoise1x = 1,
  Denoise2x = 2,
  Denoise3x = 3,
  NoDenoise = 4,
};

}  // namespace tolvane::domain::entities
