#include "infrastructure/upscale/upscale_settings.hpp"

#include <functional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "infrastructure/upscale/upscale_error.hpp"

namespace tolvane::infrastructure::upscale {
namespace {

using domain::entities::UpscaleStrategy;

TEST(UpscaleSettings, CacheTagNamesStrategyAndTileSizeOnlyWhenEnabled) {
  const struct {
    UpscaleSettings settings;
    std::string tag;
  } cases[] = {
      {{0, UpscaleStrategy::Conservative, true}, "up_conservative_t0"},
      {{256, UpscaleStrategy::NoDenoise, true}, "up_no_denoise_t256"},
      {{4294967295u, UpscaleStrategy::Denoise2x, true}, "up_denoise2x_t4294967295"},
      {{0, UpscaleStrategy::Conservative, false}, "up_off"},
      {{512, UpscaleStrategy::Denoise3x, false}, "up_off"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.settings.cache_tag(), c.tag);
  }
}

TEST(UpscaleSettings, TileSizesAloneMakeDifferentKeys) {
  const UpscaleSettings a{0, UpscaleStrategy::Denoise1x, true};
  const UpscaleSettings b{256, UpscaleStrategy::Denoise1x, true};
  EXPECT_NE(a, b);
  EXPECT_NE(std::hash<UpscaleSettings>{}(a), std::hash<UpscaleSettings>{}(b));
  EXPECT_NE(a.cache_tag(), b.cache_tag());
  EXPECT_EQ(a, (UpscaleSettings{0, UpscaleStrategy::Denoise1x, true}));
  // Off values differ as keys by their other fields, though they share the tag.
  EXPECT_NE((UpscaleSettings{0, UpscaleStrategy::Denoise1x, false}),
            (UpscaleSettings{0, UpscaleStrategy::Denoise2x, false}));
}

TEST(UpscaleError, EachKindHasItsText) {
  const struct {
    UpscaleError error;
    std::string text;
  } cases[] = {
      {UpscaleError::gpu_not_available(), "GPU is not available"},
      {UpscaleError::model_load(UpscaleStrategy::Denoise3x, "Failed to create RealCUGAN handle"),
       "failed to load model for denoise3x: Failed to create RealCUGAN handle"},
      {UpscaleError::processing("process returned 7"),
       "upscale processing failed: process returned 7"},
      {UpscaleError::out_of_memory(), "out of memory during upscaling"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.to_string(), c.text);
    EXPECT_EQ(fmt::format("{}", c.error), c.text);
  }
}

}  // namespace
}  // namespace tolvane::infrastructure::upscale
