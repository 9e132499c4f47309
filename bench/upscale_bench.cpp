// The upscaler engine's costs that the reader pays per page.
// - Library search: `library_available`, asked on every upscale request, against one stat of the
//   same file (aim: within 4x).
// - Binding: `RealCuganUpscaler::upscale` of a 1200 x 1800 RGB page against the stand-in, against
//   the stand-in's `realcugan_process` called directly into a buffer made once (aim: within
//   1.1x). The counter `creates` of BM_HundredCallsOneStrategy gives the model creations of 100
//   same-strategy calls (aim: 1).

#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "infrastructure/testing/upscale_tree.hpp"
#include "infrastructure/testing/upscaler_standin/standin_control.h"
#include "infrastructure/upscale/model_store.hpp"
#include "infrastructure/upscale/realcugan.hpp"
#include "infrastructure/upscale/realcugan_api.h"
#include "platform/dynlib/dynamic_library.hpp"
#include "platform/testing/scoped_env.hpp"

namespace {

namespace fs = std::filesystem;
using tolvane::domain::entities::UpscaleStrategy;
using tolvane::infrastructure::image::DecodedImage;
using tolvane::infrastructure::image::PixelFormat;
using tolvane::infrastructure::testing::UpscaleTree;
using tolvane::infrastructure::upscale::ModelStore;
using tolvane::infrastructure::upscale::ModelStoreInputs;
using tolvane::infrastructure::upscale::RealCuganUpscaler;

constexpr std::uint32_t kWidth = 1200;
constexpr std::uint32_t kHeight = 1800;

// The stand-in beside an executable, with the Conservative model files.
struct Installed {
  UpscaleTree tree;
  fs::path library;

  // The library and models go into the same "app" directory as the executable file, whose path
  // store() passes on, so the search has to start from that path to find them.
  Installed() {
    tree.file("app/tolvane");
    library = tree.library("app", TOLVANE_UPSCALER_STANDIN);
    tree.model_files("app", UpscaleStrategy::Conservative);
  }
  [[nodiscard]] ModelStore store() const {
    return ModelStore::create(ModelStoreInputs{tree / "app/tolvane", std::nullopt, tree / "data"});
  }
};

Installed& installed() {
  static Installed tree;
  return tree;
}

DecodedImage page() {
  auto pixels = std::make_shared<std::uint8_t[]>(std::size_t{kWidth} * kHeight * 3);
  // The second term grows by one every 3601 bytes, so the pattern doesn't simply repeat every 256
  // bytes as i * 7 alone would. Byte 1 is 7, byte 37 is 259 - 256 = 3, and byte 3601 is (25207 +
  // 1) % 256 = 120.
  for (std::size_t i = 0; i < std::size_t{kWidth} * kHeight * 3; ++i) {
    pixels[i] = static_cast<std::uint8_t>(i * 7 + i / 3601);
  }
  return DecodedImage{kWidth, kHeight, PixelFormat::kRgb, std::move(pixels)};
}

void BM_LibraryAvailable(benchmark::State& state) {
  const ModelStore store = installed().store();
  // Without this check a failed search could be timed as if it were a successful one.
  if (!store.library_available()) throw std::runtime_error("stand-in not found");
  for (auto _ : state) benchmark::DoNotOptimize(store.library_available());
}
BENCHMARK(BM_LibraryAvailable);

void BM_StatOfTheLibrary(benchmark::State& state) {
  const std::string path = installed().library.string();
  for (auto _ : state) {
    struct stat info {};
    benchmark::DoNotOptimize(::stat(path.c_str(), &info));
  }
}
BENCHMARK(BM_StatOfTheLibrary);

void BM_BindingUpscale(benchmark::State& state) {
  RealCuganUpscaler engine(installed().store());
  const DecodedImage input = page();
  const auto strategy = static_cast<std::uint8_t>(UpscaleStrategy::Conservative);
  // This untimed call proves that the engine works and keeps whatever it sets up only on first use
  // out of the measured loop.
  if (!engine.upscale(input, strategy, 0)) throw std::runtime_error("upscale failed");
  for (auto _ : state) {
    auto output = engine.upscale(input, strategy, 0);
    benchmark::DoNotOptimize(output);
  }
}
BENCHMARK(BM_BindingUpscale)->Unit(benchmark::kMillisecond);

void BM_StandInProcessDirectly(benchmark::State& state) {
  auto library = tolvane::platform::dynlib::DynamicLibrary::open(installed().library).value();
  // Taking the type from the API header's declaration keeps the pointer's signature in step with
  // it. A missing symbol makes value() throw before anything is timed.
  auto create = library.function<decltype(realcugan_create)>("realcugan_create").value();
  auto process = library.function<decltype(realcugan_process)>("realcugan_process").value();
  auto destroy = library.function<decltype(realcugan_destroy)>("realcugan_destroy").value();
  const ModelStore store = installed().store();
  void* handle = create(0, store.param_path(UpscaleStrategy::Conservative).c_str(),
                        store.bin_path(UpscaleStrategy::Conservative).c_str(), 2);
  if (handle == nullptr) throw std::runtime_error("create failed");
  const DecodedImage input = page();
  // Room for four times the input's 1200 * 1800 * 3 = 6,480,000 bytes, that is 25,920,000,
  // allocated once so that the loop times no allocation.
  std::vector<std::uint8_t> output(std::size_t{kWidth} * kHeight * 3 * 4);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        process(handle, input.pixels.get(), kWidth, kHeight, 3, output.data(), 0));
    benchmark::ClobberMemory();
  }
  // The handle must be released while library is still in scope, since destroy points into it.
  destroy(handle);
}
BENCHMARK(BM_StandInProcessDirectly)->Unit(benchmark::kMillisecond);

void BM_HundredCallsOneStrategy(benchmark::State& state) {
  const fs::path log = installed().tree / "calls.log";
  tolvane::platform::testing::ScopedEnv env;
  env.set(STANDIN_LOG_ENV, log.string());
  const DecodedImage input = page();
  const auto strategy = static_cast<std::uint8_t>(UpscaleStrategy::Conservative);
  int creates = 0;
  for (auto _ : state) {
    // Clears lines left by an earlier run so that they aren't counted; removing a file that
    // doesn't exist is no error here.
    fs::remove(log);
    // A new engine starts without a model, so a count of 1 means the first call created it and the
    // other 99 reused it.
    RealCuganUpscaler engine(installed().store());
    for (int i = 0; i < 100; ++i) benchmark::DoNotOptimize(engine.upscale(input, strategy, 0));
    std::ifstream in(log);
    creates = 0;
    // Each line that starts with "create " adds 1 and other lines add 0. If the log can't be
    // opened, the loop ends at once and the count stays 0.
    for (std::string line; std::getline(in, line);) creates += line.starts_with("create ");
  }
  state.counters["creates"] = creates;
}
BENCHMARK(BM_HundredCallsOneStrategy)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
