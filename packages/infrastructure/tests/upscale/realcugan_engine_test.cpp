// The engine over the real upscaler, as `make upscaler` installs it: the realcugan-ncnn-vulkan
// program run by our library, on Mesa's Vulkan device on the CPU. Images stay tiny: lavapipe
// takes seconds for each run of the program.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "infrastructure/testing/enlarged_checks.hpp"
#include "infrastructure/testing/installed_engine.hpp"
#include "infrastructure/testing/test_images.hpp"
#include "infrastructure/upscale/realcugan.hpp"
#include "infrastructure/upscale/realcugan_files.hpp"
#include "platform/testing/scoped_env.hpp"
#include "platform/testing/temp_dir.hpp"

namespace tolvane::infrastructure::upscale {
namespace {

namespace fs = std::filesystem;
using domain::entities::UpscaleStrategy;
using image::DecodedImage;
using image::PixelFormat;
using testing::InstalledEngine;

constexpr auto kConservative = static_cast<std::uint8_t>(UpscaleStrategy::Conservative);
constexpr auto kDenoise1x = static_cast<std::uint8_t>(UpscaleStrategy::Denoise1x);

// Smooth ramps, each channel its own direction, so that a model's enlargement stays close to a
// plain resize while swapped channels or shifted rows land far from it.
std::uint8_t ramps(std::uint32_t x, std::uint32_t y, std::uint32_t c) {
  switch (c) {
    case 0: return static_cast<std::uint8_t>(20 + 6 * x);
    case 1: return static_cast<std::uint8_t>(30 + 4 * y);
    case 2: return static_cast<std::uint8_t>(230 - 3 * (x + y));
    default: return static_cast<std::uint8_t>(255 - 5 * y);
  }
}

// A plain two-fold bilinear resize of `image` (pixel centres, edges clamped), sample `c` at (x, y).
double resized_sample(const DecodedImage& image, std::uint32_t x, std::uint32_t y,
                      std::uint32_t c) {
  const auto at = [&](double position, std::uint32_t size) {
    const double source = std::clamp((position + 0.5) / 2 - 0.5, 0.0, size - 1.0);
    const auto low = static_cast<std::uint32_t>(source);
    return std::pair{low, source - low};
  };
  const auto [x0, fx] = at(x, image.width);
  const auto [y0, fy] = at(y, image.height);
  const std::uint32_t x1 = std::min(x0 + 1, image.width - 1);
  const std::uint32_t y1 = std::min(y0 + 1, image.height - 1);
  const auto s = [&](std::uint32_t sx, std::uint32_t sy) { return double(sample_of(image, sx, sy, c)); };
  return (s(x0, y0) * (1 - fx) + s(x1, y0) * fx) * (1 - fy) +
         (s(x0, y1) * (1 - fx) + s(x1, y1) * fx) * fy;
}

// The mean absolute difference of `enlarged` from the plain resize of `image`, over every sample.
double mean_difference(const DecodedImage& image, const DecodedImage& enlarged) {
  const std::uint32_t channels = image::channel_count(enlarged.format);
  double total = 0;
  for (std::uint32_t y = 0; y < enlarged.height; ++y) {
    for (std::uint32_t x = 0; x < enlarged.width; ++x) {
      for (std::uint32_t c = 0; c < channels; ++c) {
        total += std::abs(sample_of(enlarged, x, y, c) - resized_sample(image, x, y, c));
      }
    }
  }
  return total / (double(enlarged.width) * enlarged.height * channels);
}

// Twice the model's own difference from a resize on these ramps (about 6, most of it at the
// edges), well below what red and blue swapped (45 to 55) or rows read one pixel too wide (20 to
// 35) give.
constexpr double kCloseToResize = 12;

bool same_pixels(const DecodedImage& a, const DecodedImage& b) {
  const std::size_t size = std::size_t{a.width} * a.height * image::channel_count(a.format);
  return a.width == b.width && a.height == b.height && a.format == b.format &&
         std::equal(a.pixels.get(), a.pixels.get() + size, b.pixels.get());
}

class RealCuganEngineOnLavapipe : public ::testing::Test {
 protected:
  void SetUp() override {
    TOLVANE_REQUIRE_ENGINE(engine_);
    engine_.use_lavapipe(env_);
  }

  // The engine whose model store searches from an executable with nothing beside it and the
  // data folder `data_home`.
  [[nodiscard]] static RealCuganUpscaler make_engine(const fs::path& data_home,
                                                     const fs::path& executable_folder) {
    return RealCuganUpscaler(ModelStore::create(
        ModelStoreInputs{executable_folder / "tolvane", std::nullopt, data_home}));
  }

  InstalledEngine engine_ = InstalledEngine::load();
  platform::testing::ScopedEnv env_;
  platform::testing::TempDir elsewhere_;
};

TEST_F(RealCuganEngineOnLavapipe, TheModelStoreFindsTheInstalledEngineAndItSeesTheDevice) {
  RealCuganUpscaler upscaler = make_engine(engine_.data_home, elsewhere_.path());
  EXPECT_EQ(upscaler.store().models_dir(), engine_.engine_dir);
  EXPECT_EQ(upscaler.store().library_path(), engine_.engine_dir / kLibraryFileName);
  EXPECT_TRUE(upscaler.is_available());
  EXPECT_TRUE(fs::exists(upscaler.store().param_path(UpscaleStrategy::NoDenoise)));
#if !defined(__SANITIZE_ADDRESS__)
  // Lavapipe is the one Vulkan device the test leaves visible. Not asked under AddressSanitizer:
  // counting loads Mesa into this process, whose one-time set-up keeps a block that LeakSanitizer
  // reports without a name once the Vulkan loader has unloaded the driver again.
  EXPECT_EQ(upscaler.gpu_count(), 1u);
#endif
}

TEST_F(RealCuganEngineOnLavapipe, PicturesComeBackTwiceTheSizeAndCloseToAPlainResize) {
  RealCuganUpscaler upscaler = make_engine(engine_.data_home, elsewhere_.path());
  struct Case {
    std::uint32_t width;
    std::uint32_t height;
    PixelFormat format;
  };
  for (const Case& c : {Case{32, 48, PixelFormat::kRgb}, Case{24, 24, PixelFormat::kRgba}}) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height);
    const DecodedImage image = make_image(c.width, c.height, c.format, ramps);
    auto enlarged = upscaler.upscale(image, kConservative, 0);
    ASSERT_TRUE(enlarged.has_value()) << enlarged.error().to_string();
    EXPECT_EQ(enlarged->width, 2 * c.width);
    EXPECT_EQ(enlarged->height, 2 * c.height);
    EXPECT_EQ(enlarged->format, c.format);
    EXPECT_LT(mean_difference(image, *enlarged), kCloseToResize);
  }
}

TEST_F(RealCuganEngineOnLavapipe, AGreyPageComesBackGreyWithItsEdgesInPlace) {
  // Whatever device the library picks here: on lavapipe the program's shaders speckled the
  // figure's edges with red, green and blue, while a mean difference from a resize hid it.
  RealCuganUpscaler upscaler = make_engine(engine_.data_home, elsewhere_.path());
  const DecodedImage page = black_one_page(150, 200);
  auto enlarged = upscaler.upscale(page, kConservative, 0);
  ASSERT_TRUE(enlarged.has_value()) << enlarged.error().to_string();
  ASSERT_EQ(enlarged->width, 300u);
  EXPECT_LE(coloured_share(*enlarged), kMostColouredShare);
  EXPECT_LT(difference_downscaled(page, *enlarged), kCloseToSource);
}

TEST_F(RealCuganEngineOnLavapipe, AStrategyChangeAndBackRunsEachModel) {
  RealCuganUpscaler upscaler = make_engine(engine_.data_home, elsewhere_.path());
  const DecodedImage image = make_image(32, 48, PixelFormat::kRgb, ramps);
  auto first = upscaler.upscale(image, kConservative, 0);
  auto other = upscaler.upscale(image, kDenoise1x, 0);
  auto again = upscaler.upscale(image, kConservative, 0);
  ASSERT_TRUE(first.has_value()) << first.error().to_string();
  ASSERT_TRUE(other.has_value()) << other.error().to_string();
  ASSERT_TRUE(again.has_value()) << again.error().to_string();
  EXPECT_LT(mean_difference(image, *other), kCloseToResize);
  // Another model gives other pixels; the first one, run again, the same.
  EXPECT_FALSE(same_pixels(*first, *other));
  EXPECT_TRUE(same_pixels(*first, *again));
}

TEST_F(RealCuganEngineOnLavapipe, AMissingModelFileIsAModelLoadErrorAndTheOthersStillWork) {
  const fs::path data = elsewhere_.path() / "data";
  const fs::path folder = data / "tolvane" / kUserDataFolder;
  fs::create_directories(data / "tolvane");
  engine_.copy_to(folder);
  fs::remove(folder / "up2x-denoise1x.bin");
  RealCuganUpscaler upscaler = make_engine(data, elsewhere_.path());
  const DecodedImage image = make_image(24, 24, PixelFormat::kRgba, ramps);

  auto missing = upscaler.upscale(image, kDenoise1x, 0);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), UpscaleErrorKind::ModelLoad);
  EXPECT_EQ(missing.error().to_string(),
            "failed to load model for denoise1x: Model files not found for strategy Denoise1x");
  auto present = upscaler.upscale(image, kConservative, 0);
  ASSERT_TRUE(present.has_value()) << present.error().to_string();
  EXPECT_EQ(present->width, 48u);
}

}  // namespace
}  // namespace tolvane::infrastructure::upscale
