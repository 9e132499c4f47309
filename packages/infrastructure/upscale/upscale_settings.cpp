/*
 * Renders the settings as a short text tag; disabled settings share one tag even where
 * `operator==` tells them apart.
 */
#include "infrastructure/upscale/upscale_settings.hpp"

#include <fmt/format.h>

namespace tolvane::infrastructure::upscale {

std::string UpscaleSettings::cache_tag() const {
  if (!enabled) return "up_off";
  return fmt::format("up_{}_t{}", domain::entities::upscale_strategy_info(strategy).text_name,
                     tile_size);
}

}  // namespace tolvane::infrastructure::upscale
