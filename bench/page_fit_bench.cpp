// The page fit of the reader (`decode_fit_color_image`) with alpha against the opaque path of the
// same page: a 2480 x 3508 page (A4 at 300 dpi) into the 1050 x 760 box of a new reader window,
// which averages areas (aim: RGBA within 1.5x of RGB), and a 1000 x 1300 page into the same box,
// which the triangle filter takes (a reduction by less than half). Grey pages for scale, and an
// RGBA page whose alpha is all 255, as many scans saved with alpha are.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include "infrastructure/image/alpha.hpp"
#include "infrastructure/image/decode_image.hpp"
#include "ui/textures/color_image.hpp"

namespace {

using namespace tolvane;
using infrastructure::image::DecodedImage;
using infrastructure::image::PixelFormat;

constexpr std::uint32_t kBoxWidth = 1050;
constexpr std::uint32_t kBoxHeight = 760;

// A page of varying samples, its alpha (when it has one) varying too unless `opaque`.
std::shared_ptr<const DecodedImage> page(std::uint32_t width, std::uint32_t height,
                                         PixelFormat format, bool opaque) {
  const std::size_t channels = infrastructure::image::channel_count(format);
  const std::size_t samples = std::size_t{width} * height * channels;
  auto pixels = std::make_shared_for_overwrite<std::uint8_t[]>(samples);
  for (std::size_t i = 0; i < samples; ++i) pixels[i] = static_cast<std::uint8_t>(i * 7 % 251);
  if (opaque && infrastructure::image::has_alpha(format)) {
    for (std::size_t i = channels - 1; i < samples; i += channels) pixels[i] = 255;
  }
  return std::make_shared<const DecodedImage>(
      DecodedImage{width, height, format, std::move(pixels)});
}

void BM_FitPage(benchmark::State& state) {
  const auto format = static_cast<PixelFormat>(state.range(2));
  const auto image = page(static_cast<std::uint32_t>(state.range(0)),
                          static_cast<std::uint32_t>(state.range(1)), format, state.range(3) != 0);
  for (auto _ : state) {
    auto fitted = ui::textures::decode_fit_color_image(image, kBoxWidth, kBoxHeight);
    benchmark::DoNotOptimize(fitted.rgba.data());
  }
}
BENCHMARK(BM_FitPage)
    ->ArgNames({"w", "h", "format", "opaque"})
    ->Args({2480, 3508, static_cast<int>(PixelFormat::kRgb), 1})
    ->Args({2480, 3508, static_cast<int>(PixelFormat::kRgba), 0})
    ->Args({2480, 3508, static_cast<int>(PixelFormat::kRgba), 1})
    ->Args({2480, 3508, static_cast<int>(PixelFormat::kGray), 1})
    ->Args({2480, 3508, static_cast<int>(PixelFormat::kGrayAlpha), 0})
    ->Args({1000, 1300, static_cast<int>(PixelFormat::kRgb), 1})
    ->Args({1000, 1300, static_cast<int>(PixelFormat::kRgba), 0})
    ->Unit(benchmark::kMillisecond);

}  // namespace
