// The upscale service over the upscaler stand-in, loaded through the real binding: a cache hit
// for pages of 1, 4 and 16 MB against `memcpy` of the same bytes and against decoding the cached
// JPEG; the miss path against its decode, enlargement and encode, called directly and handed to
// the blocking pool; the service's JPEG encoder against raw `tjCompress2` of the same pixels; and
// 20 pages with a stand-in that sleeps 200 ms per call, two steps at a time (the service's
// permits) against one at a time.

#include <turbojpeg.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_runtime.hpp"
#include "core/services/upscale_service.hpp"
#include "infrastructure/image/decode_image.hpp"
#include "infrastructure/image/jpeg_encode.hpp"
#include "infrastructure/image/png_encoder.hpp"
#include "infrastructure/testing/upscale_tree.hpp"
#include "infrastructure/testing/upscaler_standin/standin_control.h"
#include "infrastructure/upscale/model_store.hpp"
#include "infrastructure/upscale/realcugan.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/testing/scoped_env.hpp"

namespace {

using namespace tolvane;
using bench::run;
using core::services::UpscaleOutcome;
using core::services::UpscaleService;
using domain::entities::UpscaleStrategy;
using infrastructure::image::DecodedImage;
using infrastructure::upscale::UpscaleSettings;

constexpr UpscaleSettings kOn{
    .tile_size = 0, .strategy = UpscaleStrategy::Conservative, .enabled = true};
constexpr int kQuality = 92;

// The stand-in and the Conservative model files in a tree of their own, for the whole run.
const std::shared_ptr<infrastructure::upscale::RealCuganUpscaler>& engine() {
  static infrastructure::testing::UpscaleTree tree;
  static const auto made = [] {
    tree.file("app/tolvane");
    tree.library("app", TOLVANE_UPSCALER_STANDIN);
    tree.model_files("app", UpscaleStrategy::Conservative);
    return std::make_shared<infrastructure::upscale::RealCuganUpscaler>(
        infrastructure::upscale::ModelStore::create(
            {tree / "app/tolvane", std::nullopt, tree / "data"}));
  }();
  return made;
}

// A page-like RGBA picture: smooth gradients with a little noise, `seed` shifting it.
std::vector<std::uint8_t> page_pixels(std::uint32_t width, std::uint32_t height, std::uint32_t seed,
                                      std::uint32_t noise) {
  std::vector<std::uint8_t> rgba(std::size_t{width} * height * 4);
  std::uint32_t state = 2463534242u + seed;
  std::uint8_t* next = rgba.data();
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      const std::uint32_t n = noise == 0 ? 0 : state % noise;
      *next++ = static_cast<std::uint8_t>((x * 250 / width + n + seed) % 256);
      *next++ = static_cast<std::uint8_t>((y * 250 / height + n) % 256);
      *next++ = static_cast<std::uint8_t>(((x + y) * 250 / (width + height) + n) % 256);
      *next++ = 255;
    }
  }
  return rgba;
}

std::vector<std::uint8_t> png_page(std::uint32_t width, std::uint32_t height,
                                   std::uint32_t seed = 0, std::uint32_t noise = 6) {
  auto png = infrastructure::image::encode_png_rgba(page_pixels(width, height, seed, noise), width,
                                                    height, {});
  if (!png) throw std::runtime_error(png.error());
  return std::move(*png);
}

// A PNG of about `megabytes` MB: noise does not compress, so its size is about its pixel bytes.
std::vector<std::uint8_t> png_of_megabytes(std::int64_t megabytes) {
  const auto side = static_cast<std::uint32_t>(std::sqrt(double(megabytes << 20) / 4));
  return png_page(side, side, 0, 256);
}

DecodedImage decoded(std::span<const std::uint8_t> bytes) {
  auto image = infrastructure::image::decode_image(bytes);
  if (!image) throw std::runtime_error(image.error());
  return std::move(*image);
}

void BM_Hit(benchmark::State& state) {
  const std::vector<std::uint8_t> page = png_of_megabytes(state.range(0));
  UpscaleService service(engine(), 0x8000000);
  if (run(service.upscale(page, kOn)).kind != UpscaleOutcome::Kind::kUpscaled) {
    state.SkipWithError("no upscale");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(run(service.upscale(page, kOn)));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(page.size()));
}
// The hit runs on the runtime's workers: only the wall time counts.
BENCHMARK(BM_Hit)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MemcpyOfThePage(benchmark::State& state) {
  const std::vector<std::uint8_t> page = png_of_megabytes(state.range(0));
  std::vector<std::uint8_t> copy(page.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), page.data(), page.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(page.size()));
}
BENCHMARK(BM_MemcpyOfThePage)
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_DecodeTheCachedJpeg(benchmark::State& state) {
  const std::vector<std::uint8_t> page = png_of_megabytes(state.range(0));
  UpscaleService service(engine(), 0x8000000);
  const UpscaleOutcome outcome = run(service.upscale(page, kOn));
  for (auto _ : state) benchmark::DoNotOptimize(decoded(*outcome.bytes));
}
BENCHMARK(BM_DecodeTheCachedJpeg)
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A 1000 x 1500 page, the size of a scanned comic page shown on a small screen.
const std::vector<std::uint8_t>& comic_page() {
  static const std::vector<std::uint8_t> page = png_page(1000, 1500);
  return page;
}

void BM_MissThroughTheService(benchmark::State& state) {
  const std::vector<std::uint8_t>& page = comic_page();
  UpscaleService service(engine(), 0x8000000);
  for (auto _ : state) {
    state.PauseTiming();
    service.clear_cache();
    state.ResumeTiming();
    benchmark::DoNotOptimize(run(service.upscale(page, kOn)));
  }
}
BENCHMARK(BM_MissThroughTheService)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_MissStepsCalledDirectly(benchmark::State& state) {
  const std::vector<std::uint8_t>& page = comic_page();
  for (auto _ : state) {
    const DecodedImage image = decoded(page);
    auto enlarged = engine()->upscale(image, 0, 0);
    auto jpeg = infrastructure::image::encode_jpeg(*enlarged, kQuality);
    benchmark::DoNotOptimize(jpeg);
  }
}
BENCHMARK(BM_MissStepsCalledDirectly)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The same steps handed to the blocking pool as the service hands them, without its hash, copy,
// permit and cache: what the service's own work costs beside the hand-over between threads,
// which on a machine short of processors waits for each woken thread to be scheduled.
void BM_MissStepsOnTheBlockingPool(benchmark::State& state) {
  const std::vector<std::uint8_t>& page = comic_page();
  for (auto _ : state) {
    auto steps = bench::runtime().spawn(platform::runtime::spawn_blocking([&page] {
      const DecodedImage image = decoded(page);
      auto enlarged = engine()->upscale(image, 0, 0);
      return infrastructure::image::encode_jpeg(*enlarged, kQuality);
    }));
    benchmark::DoNotOptimize(steps.wait());
  }
}
BENCHMARK(BM_MissStepsOnTheBlockingPool)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

// The enlarged comic page, as RGB: what both encoders below are given.
const DecodedImage& enlarged_page() {
  static const DecodedImage image = [] {
    auto enlarged = engine()->upscale(decoded(comic_page()), 0, 0);
    if (!enlarged) throw std::runtime_error(enlarged.error().to_string());
    const std::size_t pixels = std::size_t{enlarged->width} * enlarged->height;
    auto rgb = std::make_shared<std::uint8_t[]>(pixels * 3);
    for (std::size_t i = 0; i < pixels; ++i) std::memcpy(&rgb[i * 3], &enlarged->pixels[i * 4], 3);
    return DecodedImage{enlarged->width, enlarged->height, infrastructure::image::PixelFormat::kRgb,
                        std::move(rgb)};
  }();
  return image;
}

void BM_ServiceEncoder(benchmark::State& state) {
  const DecodedImage& image = enlarged_page();
  for (auto _ : state)
    benchmark::DoNotOptimize(infrastructure::image::encode_jpeg(image, kQuality));
}
BENCHMARK(BM_ServiceEncoder)->Unit(benchmark::kMillisecond);

void BM_RawTjCompress2(benchmark::State& state) {
  const DecodedImage& image = enlarged_page();
  tjhandle handle = tjInitCompress();
  for (auto _ : state) {
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    if (tjCompress2(handle, image.pixels.get(), static_cast<int>(image.width), 0,
                    static_cast<int>(image.height), TJPF_RGB, &jpeg, &size, TJSAMP_420, kQuality,
                    0) != 0) {
      state.SkipWithError(tjGetErrorStr2(handle));
    }
    benchmark::DoNotOptimize(size);
    tjFree(jpeg);
  }
  tjDestroy(handle);
}
BENCHMARK(BM_RawTjCompress2)->Unit(benchmark::kMillisecond);

// 20 distinct JPEG pages of 800 x 1200 with the stand-in sleeping 200 ms in every call: arg 2
// starts them all at once (the service lets two steps run, so one decodes or encodes while the
// other is in the engine, whose lock serialises the model runs), arg 1 awaits each before the
// next (one step at a time).
void BM_TwentySlowPages(benchmark::State& state) {
  std::vector<std::vector<std::uint8_t>> pages;
  for (std::uint32_t i = 0; i < 20; ++i) {
    const std::vector<std::uint8_t> rgba = page_pixels(800, 1200, i, 6);
    auto pixels = std::make_shared<std::uint8_t[]>(rgba.size());
    std::memcpy(pixels.get(), rgba.data(), rgba.size());
    auto jpeg = infrastructure::image::encode_jpeg(
        DecodedImage{800, 1200, infrastructure::image::PixelFormat::kRgba, std::move(pixels)},
        kQuality);
    if (!jpeg) throw std::runtime_error(jpeg.error());
    pages.push_back(std::move(*jpeg));
  }
  platform::testing::ScopedEnv env;
  env.set(STANDIN_PROCESS_SLEEP_MS_ENV, "200");
  UpscaleService service(engine(), 0x8000000);
  for (auto _ : state) {
    service.clear_cache();
    if (state.range(0) == 1) {
      for (const auto& page : pages) benchmark::DoNotOptimize(run(service.upscale(page, kOn)));
    } else {
      std::vector<platform::runtime::JoinHandle<UpscaleOutcome>> requests;
      for (const auto& page : pages) {
        requests.push_back(bench::runtime().spawn(service.upscale(page, kOn)));
      }
      for (const auto& request : requests) benchmark::DoNotOptimize(request.wait());
    }
  }
}
BENCHMARK(BM_TwentySlowPages)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
