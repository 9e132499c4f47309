#include "infrastructure/upscale/realcugan.hpp"

#include <climits>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "infrastructure/image/rgb_conversion.hpp"
#include "infrastructure/upscale/realcugan_api.h"
#include "platform/dynlib/dynamic_library.hpp"
#include "platform/logging/log.hpp"

namespace tolvane::infrastructure::upscale {

namespace fs = std::filesystem;
using domain::entities::upscale_strategy_info;
using domain::entities::UpscaleStrategy;

namespace {

constexpr std::string_view kTarget = "tolvane_infrastructure::upscale::realcugan";
// The library counts the doubled image in 32-bit integers.
constexpr std::uint64_t kMaxSide = INT32_MAX / 2;
constexpr std::uint8_t kNoStrategy = 0xFF;

// The six entry points, resolved once per load, in the order they are looked up.
struct EntryPoints {
  decltype(&realcugan_create) create = nullptr;
  decltype(&realcugan_process) process = nullptr;
  decltype(&realcugan_destroy) destroy = nullptr;
  decltype(&realcugan_get_gpu_count) get_gpu_count = nullptr;
  decltype(&realcugan_init_gpu_instance) init_gpu_instance = nullptr;
  decltype(&realcugan_destroy_gpu_instance) destroy_gpu_instance = nullptr;
};

template <class Function>
bool resolve(const platform::dynlib::DynamicLibrary& library, const char* name, Function*& entry) {
  auto found = library.function<Function>(name);
  if (!found) {
    platform::logging::log_error(kTarget, "Failed to load symbol b\"{}\\0\": {}", name,
                                 found.error());
    return false;
  }
  entry = *found;
  return true;
}

bool contains_nul(const fs::path& path) {
  return path.native().find('\0') != std::string::npos;
}

}  // namespace

struct RealCuganUpscaler::State {
  platform::dynlib::DynamicLibrary library;
  EntryPoints entry;
  void* handle = nullptr;
  std::uint8_t handle_strategy = kNoStrategy;
  bool gpu_instance_ready = false;
};

std::optional<std::size_t> realcugan_output_size(std::uint64_t width, std::uint64_t height,
                                                 std::uint32_t channels) noexcept {
  if (width < 1 || width > kMaxSide || height < 1 || height > kMaxSide) return std::nullopt;
  std::size_t size = 0;
  if (__builtin_mul_overflow(2 * width, 2 * height, &size) ||
      __builtin_mul_overflow(size, std::size_t{channels}, &size)) {
    return std::nullopt;
  }
  return size;
}

RealCuganUpscaler::RealCuganUpscaler(ModelStore store) : store_(std::move(store)) {}

RealCuganUpscaler::~RealCuganUpscaler() {
  release();
}

bool RealCuganUpscaler::is_available() {
  return store_.library_available();
}

RealCuganUpscaler::State* RealCuganUpscaler::ensure_loaded() {
  if (state_) return state_.get();
  // Only the trusted file the store answers is loaded; nothing there is "not loaded", silently.
  const std::optional<fs::path> path = store_.library_path();
  if (!path) return nullptr;
  auto library = platform::dynlib::DynamicLibrary::open(*path);
  if (!library) {
    platform::logging::log_error(kTarget, "Failed to load RealCUGAN library: {}", library.error());
    return nullptr;
  }
  EntryPoints entry;
  if (!resolve(*library, "realcugan_create", entry.create) ||
      !resolve(*library, "realcugan_process", entry.process) ||
      !resolve(*library, "realcugan_destroy", entry.destroy) ||
      !resolve(*library, "realcugan_get_gpu_count", entry.get_gpu_count) ||
      !resolve(*library, "realcugan_init_gpu_instance", entry.init_gpu_instance) ||
      !resolve(*library, "realcugan_destroy_gpu_instance", entry.destroy_gpu_instance)) {
    return nullptr;
  }
  (void)entry.init_gpu_instance();
  state_ = std::make_unique<State>(State{std::move(*library), entry, nullptr, kNoStrategy, true});
  return state_.get();
}

std::uint32_t RealCuganUpscaler::gpu_count() {
  std::lock_guard lock(mutex_);
  State* state = ensure_loaded();
  if (state == nullptr) return 0;
  const std::int32_t count = state->entry.get_gpu_count();
  return count > 0 ? static_cast<std::uint32_t>(count) : 0;
}

std::expected<image::DecodedImage, UpscaleError> RealCuganUpscaler::upscale(
    const image::DecodedImage& image, std::uint8_t strategy_discriminant, std::uint32_t tile_size) {
  std::lock_guard lock(mutex_);
  State* state = ensure_loaded();
  if (state == nullptr) return std::unexpected(UpscaleError::gpu_not_available());

  const std::optional<UpscaleStrategy> strategy =
      domain::entities::upscale_strategy_from_discriminant(strategy_discriminant);
  if (!strategy) {
    return std::unexpected(
        UpscaleError::processing(fmt::format("unknown strategy {}", strategy_discriminant)));
  }
  // Colour images go in as they are; grey ones gain their colour channels.
  const bool has_alpha =
      image.format == image::PixelFormat::kGrayAlpha || image.format == image::PixelFormat::kRgba;
  const std::uint32_t channels = has_alpha ? 4 : 3;
  const std::optional<std::size_t> output_size =
      realcugan_output_size(image.width, image.height, channels);
  if (!output_size) return std::unexpected(UpscaleError::processing("bad output buffer"));

  if (strategy_discriminant != state->handle_strategy) {
    if (state->handle != nullptr) state->entry.destroy(std::exchange(state->handle, nullptr));
    state->handle_strategy = kNoStrategy;
    const fs::path bin = store_.bin_path(*strategy);
    const fs::path param = store_.param_path(*strategy);
    std::error_code error;
    if (!fs::exists(bin, error) || !fs::exists(param, error)) {
      return std::unexpected(UpscaleError::model_load(
          *strategy, fmt::format("Model files not found for strategy {}",
                                 upscale_strategy_info(*strategy).variant_name)));
    }
    // Paths go to the library as their native bytes; only an embedded NUL cannot pass.
    if (contains_nul(bin)) {
      return std::unexpected(UpscaleError::model_load(*strategy, "Invalid bin path"));
    }
    if (contains_nul(param)) {
      return std::unexpected(UpscaleError::model_load(*strategy, "Invalid param path"));
    }
    void* handle = state->entry.create(0, param.c_str(), bin.c_str(), 2);
    if (handle == nullptr) {
      return std::unexpected(
          UpscaleError::model_load(*strategy, "Failed to create RealCUGAN handle"));
    }
    state->handle = handle;
    state->handle_strategy = strategy_discriminant;
  }

  std::shared_ptr<std::uint8_t[]> output;
  image::DecodedImage input;
  try {
    input = image::to_rgb_or_rgba(image);
    output = std::make_shared<std::uint8_t[]>(*output_size);  // zero-filled
  } catch (const std::bad_alloc&) {
    return std::unexpected(UpscaleError::out_of_memory());
  }
  const std::int32_t result = state->entry.process(
      state->handle, input.pixels.get(), static_cast<std::int32_t>(input.width),
      static_cast<std::int32_t>(input.height), static_cast<std::int32_t>(channels), output.get(),
      tile_size);
  if (result != 0) {
    return std::unexpected(UpscaleError::processing(fmt::format("process returned {}", result)));
  }
  return image::DecodedImage{input.width * 2, input.height * 2, input.format, std::move(output)};
}

void RealCuganUpscaler::release() {
  std::lock_guard lock(mutex_);
  if (!state_) return;
  const std::unique_ptr<State> state = std::move(state_);
  if (state->handle != nullptr) state->entry.destroy(state->handle);
  if (state->gpu_instance_ready) state->entry.destroy_gpu_instance();
  platform::logging::log_info(kTarget, "RealCUGAN resources released");
  // The library is unloaded as `state` goes, still under the lock.
}

}  // namespace tolvane::infrastructure::upscale
