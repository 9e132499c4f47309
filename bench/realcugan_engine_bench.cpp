// The real upscaler: one 1200 x 1800 RGB page through the engine and our library
// (`RealCuganUpscaler::upscale`: the pixels as a PNG in memory, one run of the program on the
// device the library chooses, its PNG read back) against the realcugan-ncnn-vulkan program run
// alone on the same page as a PNG file, with the same arguments on the same device (aim: within
// 1.1x). With lavapipe as the only Vulkan device the library takes the program's CPU path;
// BM_ProgramAloneOnLavapipe is the same page on lavapipe, what the library ran before it chose.
// The engine is the one `scripts/upscaler test-engine` installs for this build (the target
// realcugan_bench_engine). On a loaded machine the model's seconds vary more than that:
// BM_LibraryOverInstantProgram gives the library's own share apart from the model, the same
// page through a copy of the library whose program is a script that only copies a finished
// 2400 x 3600 PNG into place, against that script run alone.

#include <dlfcn.h>
#include <fcntl.h>
#include <png.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "infrastructure/testing/enlarged_checks.hpp"
#include "infrastructure/testing/installed_engine.hpp"
#include "infrastructure/upscale/model_store.hpp"
#include "infrastructure/upscale/realcugan.hpp"
#include "infrastructure/upscale/realcugan_api.h"
#include "platform/testing/scoped_env.hpp"
#include "platform/testing/temp_dir.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using tolvane::domain::entities::UpscaleStrategy;
using tolvane::infrastructure::image::DecodedImage;
using tolvane::infrastructure::image::PixelFormat;
using tolvane::infrastructure::testing::InstalledEngine;
using tolvane::infrastructure::upscale::ModelStore;
using tolvane::infrastructure::upscale::ModelStoreInputs;
using tolvane::infrastructure::upscale::RealCuganUpscaler;

constexpr std::uint32_t kWidth = 1200;
constexpr std::uint32_t kHeight = 1800;
constexpr int kRuns = 3;

// A black figure on white with colour ramps across the page.
DecodedImage page() {
  auto pixels = std::make_shared<std::uint8_t[]>(std::size_t{kWidth} * kHeight * 3);
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      std::uint8_t* pixel = &pixels[(std::size_t{y} * kWidth + x) * 3];
      const int grey = tolvane::infrastructure::upscale::black_one_on_white(kWidth, kHeight, x, y);
      pixel[0] = static_cast<std::uint8_t>(grey * (200 + x % 56) / 255);
      pixel[1] = static_cast<std::uint8_t>(grey * (200 + y % 56) / 255);
      pixel[2] = static_cast<std::uint8_t>(grey);
    }
  }
  return DecodedImage{kWidth, kHeight, PixelFormat::kRgb, std::move(pixels)};
}

// `pixels`, RGB rows of `width` x `height`, as a PNG file at `path`.
void write_png(const fs::path& path, const std::uint8_t* pixels, std::uint32_t width,
               std::uint32_t height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGB;
  if (png_image_write_to_file(&image, path.c_str(), 0, pixels, 0, nullptr) == 0) {
    throw std::runtime_error("cannot write " + path.string());
  }
}

// One run of `arguments` (the program first), its output silenced; fails unless it exits 0
// having written `output`, which it then removes.
void run_program(std::vector<std::string> arguments, const fs::path& output) {
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("the program could not be started");
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !fs::remove(output)) {
    throw std::runtime_error("the program failed");
  }
}

// The engine, or why it is missing (then every benchmark says so and does nothing).
const InstalledEngine& engine() {
  static const InstalledEngine loaded = InstalledEngine::load();
  return loaded;
}

bool ready(benchmark::State& state, tolvane::platform::testing::ScopedEnv& env) {
  if (engine().unavailable) {
    state.SkipWithError(engine().unavailable->c_str());
    return false;
  }
  engine().use_lavapipe(env);
  return true;
}

void BM_PageThroughTheLibrary(benchmark::State& state) {
  tolvane::platform::testing::ScopedEnv env;
  if (!ready(state, env)) return;
  const tolvane::platform::testing::TempDir elsewhere;
  RealCuganUpscaler upscaler(ModelStore::create(
      ModelStoreInputs{elsewhere.path() / "tolvane", std::nullopt, engine().data_home}));
  const DecodedImage input = page();
  const auto strategy = static_cast<std::uint8_t>(UpscaleStrategy::Conservative);
  for (auto _ : state) {
    auto output = upscaler.upscale(input, strategy, 0);
    if (!output) throw std::runtime_error(output.error().to_string());
    benchmark::DoNotOptimize(output);
  }
}
BENCHMARK(BM_PageThroughTheLibrary)->Unit(benchmark::kSecond)->Iterations(kRuns)->UseRealTime();

// The program alone on the page as a file, on Vulkan device `state.range(0)` (-1: its CPU path).
void BM_ProgramAloneOnAFile(benchmark::State& state) {
  tolvane::platform::testing::ScopedEnv env;
  if (!ready(state, env)) return;
  // The page as a PNG file, and the model files in a folder named as the program wants.
  const tolvane::platform::testing::TempDir folder;
  const fs::path input = folder.path() / "page.png";
  const fs::path output = folder.path() / "out.png";
  const fs::path models = folder.path() / "models-se";
  write_png(input, page().pixels.get(), kWidth, kHeight);
  fs::create_directory(models);
  for (const char* name : {"up2x-conservative.param", "up2x-conservative.bin"}) {
    fs::create_symlink(engine().engine_dir / name, models / name);
  }
  const std::vector<std::string> arguments = {
      (engine().engine_dir / "realcugan-ncnn-vulkan").string(), "-i", input.string(), "-o",
      output.string(), "-s", "2", "-n", "-1", "-t", "0", "-g", std::to_string(state.range(0)),
      "-m", models.string(), "-f", "png"};
  for (auto _ : state) run_program(arguments, output);
}
// The device the library chooses here: the CPU path.
BENCHMARK(BM_ProgramAloneOnAFile)
    ->Arg(-1)
    ->Unit(benchmark::kSecond)
    ->Iterations(kRuns)
    ->UseRealTime();
// Lavapipe, device 0 when it is the only one: minutes for this page, so once.
BENCHMARK(BM_ProgramAloneOnAFile)
    ->Name("BM_ProgramAloneOnLavapipe")
    ->Arg(0)
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

// The page's enlargement as the program would write it, in `folder`; its path.
fs::path finished_png(const fs::path& folder) {
  const std::vector<std::uint8_t> pixels(std::size_t{2 * kWidth} * 2 * kHeight * 3, 0x80);
  const fs::path path = folder / "finished.png";
  write_png(path, pixels.data(), 2 * kWidth, 2 * kHeight);
  return path;
}

// A copy of the library beside a program that copies `finished` to its output path.
void instant_engine(const fs::path& folder, const fs::path& finished) {
  fs::permissions(folder, fs::perms(0755));
  fs::copy_file(engine().engine_dir / "librealcugan-ncnn-vulkan.so",
                folder / "librealcugan-ncnn-vulkan.so");
  std::ofstream(folder / "realcugan-ncnn-vulkan") << "#!/bin/sh\nexec cp " << finished.string()
                                                  << " \"$4\"\n";
  fs::permissions(folder / "realcugan-ncnn-vulkan", fs::perms(0755));
}

void BM_LibraryOverInstantProgram(benchmark::State& state) {
  tolvane::platform::testing::ScopedEnv env;
  if (!ready(state, env)) return;
  const tolvane::platform::testing::TempDir folder;
  instant_engine(folder.path(), finished_png(folder.path()));
  void* library = dlopen((folder.path() / "librealcugan-ncnn-vulkan.so").c_str(), RTLD_NOW);
  if (library == nullptr) throw std::runtime_error(dlerror());
  const auto create = reinterpret_cast<decltype(&realcugan_create)>(dlsym(library, "realcugan_create"));
  const auto process =
      reinterpret_cast<decltype(&realcugan_process)>(dlsym(library, "realcugan_process"));
  const auto destroy =
      reinterpret_cast<decltype(&realcugan_destroy)>(dlsym(library, "realcugan_destroy"));
  void* handle = create(0, (engine().engine_dir / "up2x-conservative.param").c_str(),
                        (engine().engine_dir / "up2x-conservative.bin").c_str(), 2);
  if (handle == nullptr) throw std::runtime_error("no model");
  const DecodedImage input = page();
  std::vector<std::uint8_t> output(std::size_t{2 * kWidth} * 2 * kHeight * 3);
  for (auto _ : state) {
    if (process(handle, input.pixels.get(), kWidth, kHeight, 3, output.data(), 0) != 0) {
      throw std::runtime_error("the library failed");
    }
    benchmark::ClobberMemory();
  }
  destroy(handle);
  dlclose(library);
}
BENCHMARK(BM_LibraryOverInstantProgram)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_InstantProgramAlone(benchmark::State& state) {
  tolvane::platform::testing::ScopedEnv env;
  if (!ready(state, env)) return;
  const tolvane::platform::testing::TempDir folder;
  instant_engine(folder.path(), finished_png(folder.path()));
  const fs::path output = folder.path() / "out.png";
  const std::vector<std::string> arguments = {
      (folder.path() / "realcugan-ncnn-vulkan").string(), "-i", "page.png", "-o", output.string()};
  for (auto _ : state) run_program(arguments, output);
}
BENCHMARK(BM_InstantProgramAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
