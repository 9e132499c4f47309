#pragma once

// The reader's upscale choice as one small value: part of the upscale cache key, and the source
// of the tag that marks textures made under it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "domain/entities/upscale_strategy.hpp"

namespace tolvane::infrastructure::upscale {

struct UpscaleSettings {
  std::uint32_t tile_size = 0;
  domain::entities::UpscaleStrategy strategy = domain::entities::UpscaleStrategy::Conservative;
  bool enabled = false;

  friend bool operator==(const UpscaleSettings&, const UpscaleSettings&) = default;

  // "up_{text name}_t{tile size}" when enabled; "up_off" otherwise, whatever the other fields.
  [[nodiscard]] std::string cache_tag() const;
};

}  // namespace tolvane::infrastructure::upscale

template <>
struct std::hash<tolvane::infrastructure::upscale::UpscaleSettings> {
  std::size_t operator()(
      const tolvane::infrastructure::upscale::UpscaleSettings& settings) const noexcept {
    static_assert(sizeof(std::size_t) >= 8);
    // All three fields fit in 41 bits, so distinct values never collide.
    return static_cast<std::size_t>(settings.tile_size) |
           static_cast<std::size_t>(static_cast<std::uint8_t>(settings.strategy)) << 32 |
           static_cast<std::size_t>(settings.enabled) << 40;
  }
};
