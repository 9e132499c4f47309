#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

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

// Every name a strategy goes by. The variant name is what the settings file stores and engine
// messages show; the text name appears in cache tags and error texts; the stem names the model
// files; the label key is the UI text shown in pickers.
struct UpscaleStrategyInfo {
  UpscaleStrategy strategy;
  std::string_view variant_name;
  std::string_view text_name;
  std::string_view file_stem;
  std::string_view label_key;
};

// In discriminant order, which is also the order of the pickers.
inline constexpr std::array<UpscaleStrategyInfo, 5> kUpscaleStrategies{{
    {UpscaleStrategy::Conservative, "Conservative", "conservative", "up2x-conservative",
     "upscale.strategy.conservative"},
    {UpscaleStrategy::Denoise1x, "Denoise1x", "denoise1x", "up2x-denoise1x",
     "upscale.strategy.denoise1x"},
    {UpscaleStrategy::Denoise2x, "Denoise2x", "denoise2x", "up2x-denoise2x",
     "upscale.strategy.denoise2x"},
    {UpscaleStrategy::Denoise3x, "Denoise3x", "denoise3x", "up2x-denoise3x",
     "upscale.strategy.denoise3x"},
    {UpscaleStrategy::NoDenoise, "NoDenoise", "no_denoise", "up2x-no-denoise",
     "upscale.strategy.no_denoise"},
}};

// Lookups index the table by discriminant.
static_assert([] {
  for (std::size_t i = 0; i < kUpscaleStrategies.size(); ++i) {
    if (static_cast<std::size_t>(kUpscaleStrategies[i].strategy) != i) return false;
  }
  return true;
}());

[[nodiscard]] constexpr const UpscaleStrategyInfo& upscale_strategy_info(UpscaleStrategy strategy) {
  return kUpscaleStrategies[static_cast<std::size_t>(strategy)];
}

// The strategy of an 8-bit discriminant as engines receive it; none for an unknown value.
[[nodiscard]] constexpr std::optional<UpscaleStrategy> upscale_strategy_from_discriminant(
    std::uint8_t discriminant) {
  if (discriminant >= kUpscaleStrategies.size()) return std::nullopt;
  return kUpscaleStrategies[discriminant].strategy;
}

// The variant names alone, in discriminant order (the settings file's spelling).
inline constexpr std::array<std::string_view, kUpscaleStrategies.size()>
    kUpscaleStrategyVariantNames = [] {
      std::array<std::string_view, kUpscaleStrategies.size()> names{};
      for (std::size_t i = 0; i < names.size(); ++i) names[i] = kUpscaleStrategies[i].variant_name;
      return names;
    }();

}  // namespace tolvane::domain::entities
