// The texture cache's loader threads and image helpers against the decoding or scaling they
// cannot avoid:
// - covers per second: 560 × 720 WebP covers fitted to 280 × 360 through a cache and the two
//   loader threads, against two threads that only decode the same files (the CPU column is the
//   whole process's, which tells the work apart from waiting on a loaded machine);
// - the blurred backdrop of a 1600 × 2400 page against its shrink to 213 × 320 alone.

#include <webp/encode.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "infrastructure/image/thumbnail.hpp"
#include "ui/testing/fake_texture_context.hpp"
#include "ui/textures/texture_cache.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tolvane;
using ui::textures::ImageSize;

constexpr int kCovers = 64;

const std::vector<std::string>& cover_files() {
  static const std::vector<std::string> files = [] {
    const fs::path folder = fs::temp_directory_path() / "tolvane-texture-loader-bench";
    fs::create_directories(folder);
    std::vector<std::uint8_t> rgb(560 * 720 * 3);
    for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>(i * 7 % 251);
    std::uint8_t* webp = nullptr;
    const std::size_t size = WebPEncodeRGB(rgb.data(), 560, 720, 560 * 3, 80, &webp);
    std::vector<std::string> paths;
    for (int i = 0; i < kCovers; ++i) {
      const fs::path path = folder / ("cover" + std::to_string(i) + ".webp");
      std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(webp), size);
      paths.push_back(path.string());
    }
    WebPFree(webp);
    return paths;
  }();
  return files;
}

void BM_CoversThroughTheLoaderThreads(benchmark::State& state) {
  const auto& files = cover_files();
  for (auto _ : state) {
    // A new cache each round, so every cover is loaded again.
    ui::testing::FakeTextureContext context;
    ui::textures::TextureCache cache;
    for (const std::string& file : files) {
      (void)cache.request(context, "file://" + file, ImageSize{280, 360});
    }
    // Polled once a millisecond, as frames would, so the waiting takes no core from the loaders.
    while (context.created.size() < files.size()) {
      cache.poll(context);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  state.counters["covers_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * files.size()),
                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CoversThroughTheLoaderThreads)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->MinTime(5);

void BM_DecodeAloneOnTwoThreads(benchmark::State& state) {
  const auto& files = cover_files();
  for (auto _ : state) {
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
      for (std::size_t i = next++; i < files.size(); i = next++) {
        // Read in one piece, as the loader reads a file.
        std::ifstream in(files[i], std::ios::binary | std::ios::ate);
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(in.tellg()));
        in.seekg(0);
        in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        benchmark::DoNotOptimize(infrastructure::image::decode_image(bytes));
      }
    };
    std::thread a(work);
    std::thread b(work);
    a.join();
    b.join();
  }
  state.counters["covers_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * files.size()),
                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeAloneOnTwoThreads)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->MinTime(5);

ui::textures::DecodedImage page() {
  auto pixels = std::make_shared<std::uint8_t[]>(1600 * 2400 * 3);
  for (std::size_t i = 0; i < 1600 * 2400 * 3; ++i) pixels[i] = static_cast<std::uint8_t>(i % 253);
  return {1600, 2400, infrastructure::image::PixelFormat::kRgb, std::move(pixels)};
}

void BM_BlurredBackdrop(benchmark::State& state) {
  const auto image = page();
  for (auto _ : state) benchmark::DoNotOptimize(ui::textures::blurred_backdrop(image));
}
BENCHMARK(BM_BlurredBackdrop)->Unit(benchmark::kMillisecond);

void BM_BackdropShrinkAlone(benchmark::State& state) {
  const auto image = page();
  for (auto _ : state) {
    benchmark::DoNotOptimize(infrastructure::image::resample_area_average(image, {213, 320}));
  }
}
BENCHMARK(BM_BackdropShrinkAlone)->Unit(benchmark::kMillisecond);

}  // namespace
