/*
 * Runs the upscaler engine from a library loaded at run time, one caller at a time. A call that
 * uses the library first takes a Turn, then ensure_loaded opens the library and resolves its
 * functions unless State already exists. State keeps one model handle between calls, and upscale
 * replaces it only when the strategy changes. Results come back as integer codes that run_error
 * turns into errors. After release everything is gone, and the next call that needs the library
 * loads it again.
 */
#include "infrastructure/upscale/realcugan.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <functional>
#include <limits>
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
// Stands in handle_strategy while no model is loaded. It must differ from every real discriminant,
// or upscale would take a missing handle for a loaded one.
constexpr std::uint8_t kNoStrategy = 0xFF;

// The library's own result codes (realcugan-ncnn-vulkan/include/realcugan_ncnn_vulkan_status.h).
constexpr std::int32_t kNoProgram = -2;
constexpr std::int32_t kNoResources = -3;
constexpr std::int32_t kNotStarted = -4;
constexpr std::int32_t kNoResult = -5;
constexpr std::int32_t kBadResult = -6;
constexpr std::int32_t kStopped = -7;
constexpr std::int32_t kTimedOut = -8;

// The six entry points, resolved once per load, in the order they are looked up, and the two a
// library may add: a run that can be stopped and timed, and the device it chose.
struct EntryPoints {
  decltype(&realcugan_create) create = nullptr;
  decltype(&realcugan_process) process = nullptr;
  decltype(&realcugan_destroy) destroy = nullptr;
  decltype(&realcugan_get_gpu_count) get_gpu_count = nullptr;
  decltype(&realcugan_init_gpu_instance) init_gpu_instance = nullptr;
  decltype(&realcugan_destroy_gpu_instance) destroy_gpu_instance = nullptr;
  decltype(&realcugan_process_stoppable) process_stoppable = nullptr;
  decltype(&realcugan_device) device = nullptr;
};

// What a non-zero result of the library means, as the engine's error.
UpscaleError run_error(std::int32_t result, std::chrono::milliseconds limit) {
  switch (result) {
    case kStopped:
      return UpscaleError::stopped();
    case kTimedOut:
      // Rounds up to whole seconds, so 1500 ms is reported as 2 and a limit under a second never
      // shows as 0.
      return UpscaleError::timed_out(
          static_cast<std::uint32_t>((limit.count() + 999) / 1000));
    case kNoProgram:
      return UpscaleError::not_started(
          "the realcugan-ncnn-vulkan program beside the library is missing or not safe to run");
    case kNoResources:
      return UpscaleError::not_started("no memory file or private folder could be made");
    case kNotStarted:
      return UpscaleError::not_started("the realcugan-ncnn-vulkan program could not be run");
    case kNoResult:
      return UpscaleError::processing("the engine wrote no image");
    case kBadResult:
      return UpscaleError::processing("the engine's image is not of twice the size");
    default:
      break;
  }
  // Follows the shell convention of 128 plus the signal number: 137 means signal 9. The range
  // covers signals 1 to 64.
  if (result > 128 && result < 128 + 65) {
    return UpscaleError::processing(fmt::format("the engine was ended by signal {}", result - 128));
  }
  return UpscaleError::processing(fmt::format("the engine ended with exit status {}", result));
}

// A descriptor that becomes readable when `stop` is asked, for the library to wait on.
class StopDescriptor {
 public:
  // A stop asked before construction runs the callback inside the constructor, so the descriptor
  // is readable from the start. The write happens on whichever thread asks for the stop.
  explicit StopDescriptor(std::stop_token stop)
      : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
        callback_(std::move(stop), [fd = fd_] {
          if (fd >= 0) {
            const std::uint64_t one = 1;
            (void)!write(fd, &one, sizeof one);
          }
        }) {}
  ~StopDescriptor() {
    if (fd_ >= 0) close(fd_);
  }
  StopDescriptor(const StopDescriptor&) = delete;
  StopDescriptor& operator=(const StopDescriptor&) = delete;
  [[nodiscard]] int fd() const noexcept { return fd_; }

 private:
  // Must stay declared before callback_: members are initialised in this order, and the callback
  // captures the descriptor's value.
  int fd_;
  std::stop_callback<std::function<void()>> callback_;
};

// The function type is deduced from the pointer passed in, so the lookup uses the signature
// declared in the API header. On failure entry is left as it was.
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

// A C string ends at its first NUL, so the library would see a shortened path and could open
// another file.
bool contains_nul(const fs::path& path) {
  return path.native().find('\0') != std::string::npos;
}

}  // namespace

// Exists only once the library is open and all six required functions are resolved, so users of
// State need no null checks on those. It has no destructor of its own; release must give back the
// handle and the GPU instance.
struct RealCuganUpscaler::State {
  platform::dynlib::DynamicLibrary library;
  EntryPoints entry;
  void* handle = nullptr;
  std::uint8_t handle_strategy = kNoStrategy;
  bool gpu_instance_ready = false;
};

// Bytes for the doubled image, or nothing for a zero or too large side. For 1000 by 1500 with 3
// channels it is 2000 * 3000 * 3 = 18,000,000.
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

// Grows linearly with the image: 2,500,000 pixels get base plus 2.5 times per_megapixel, with
// fractions of a millisecond dropped.
std::chrono::milliseconds EngineTimeLimit::of(std::uint64_t pixels) const {
  return base + std::chrono::milliseconds(
                    static_cast<std::int64_t>(per_megapixel.count() * (double(pixels) / 1e6)));
}

RealCuganUpscaler::RealCuganUpscaler(ModelStore store, EngineTimeLimit limit)
    : store_(std::move(store)), limit_(limit) {}

RealCuganUpscaler::~RealCuganUpscaler() {
  // Needed because destroying state_ alone would not call the library's own clean-up functions.
  release();
}

bool RealCuganUpscaler::is_available() {
  // Looks only at the file, without taking a turn or loading anything, so it does not wait for a
  // running upscale. A true answer does not promise that loading will succeed.
  return store_.library_available();
}

// The caller must hold a Turn, since state_ has no other protection here. A failed load leaves
// state_ empty, so the next call tries again from the start.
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
  // Stops at the first missing function, so one failed load logs one symbol.
  if (!resolve(*library, "realcugan_create", entry.create) ||
      !resolve(*library, "realcugan_process", entry.process) ||
      !resolve(*library, "realcugan_destroy", entry.destroy) ||
      !resolve(*library, "realcugan_get_gpu_count", entry.get_gpu_count) ||
      !resolve(*library, "realcugan_init_gpu_instance", entry.init_gpu_instance) ||
      !resolve(*library, "realcugan_destroy_gpu_instance", entry.destroy_gpu_instance)) {
    return nullptr;
  }
  // Optional: a library without them runs every page to its end.
  if (auto stoppable = library->function<decltype(realcugan_process_stoppable)>(
          "realcugan_process_stoppable")) {
    entry.process_stoppable = *stoppable;
  }
  if (auto device = library->function<decltype(realcugan_device)>("realcugan_device")) {
    entry.device = *device;
  }
  (void)entry.init_gpu_instance();
  if (entry.device != nullptr) {
    // Zero-filled, so the log line has a valid empty string if the library writes nothing.
    std::array<char, 256> reason{};
    const std::int32_t index = entry.device(reason.data(), reason.size());
    platform::logging::log_info(kTarget, "RealCUGAN device: {} ({})",
                                index < 0 ? "the program's CPU path" : "a GPU", reason.data());
  }
  // Set last, after the GPU instance is initialised. The final true records that call, so release
  // knows to undo it.
  state_ = std::make_unique<State>(State{std::move(*library), entry, nullptr, kNoStrategy, true});
  return state_.get();
}

// The library to oneself until it goes: `busy_` is the engine's lock, and waiting for it ends
// early when the waiter's stop is asked.
class RealCuganUpscaler::Turn {
 public:
  Turn(RealCuganUpscaler& engine, std::stop_token stop) : engine_(engine) {
    std::unique_lock lock(engine_.mutex_);
    // The wait returns whether busy_ was clear, not whether a stop was asked, so a free engine is
    // taken even with a stop pending. The mutex is released while waiting and is not held during
    // the work, which lets other waiters react to their own stop.
    held_ = engine_.turn_.wait(lock, stop, [&] { return !engine_.busy_; });
    if (held_) engine_.busy_ = true;
  }
  ~Turn() {
    // A Turn that gave up must not clear busy_, which belongs to the caller still running.
    if (!held_) return;
    {
      std::lock_guard lock(engine_.mutex_);
      engine_.busy_ = false;
    }
    // Wakes all waiters; the first to find busy_ clear sets it again and the rest go back to
    // waiting.
    engine_.turn_.notify_all();
  }
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;
  [[nodiscard]] bool held() const noexcept { return held_; }

 private:
  RealCuganUpscaler& engine_;
  bool held_ = false;
};

std::uint32_t RealCuganUpscaler::gpu_count() {
  // An empty stop token can never be triggered, so this waits for any running upscale to end and
  // the turn is held afterwards.
  const Turn turn(*this, {});
  State* state = ensure_loaded();
  if (state == nullptr) return 0;
  const std::int32_t count = state->entry.get_gpu_count();
  // A negative count is reported as no GPU, where a plain cast would make it a huge number.
  return count > 0 ? static_cast<std::uint32_t>(count) : 0;
}

std::expected<image::DecodedImage, UpscaleError> RealCuganUpscaler::upscale(
    const image::DecodedImage& image, std::uint8_t strategy_discriminant, std::uint32_t tile_size,
    std::stop_token stop) {
  const Turn turn(*this, stop);
  if (!turn.held()) return std::unexpected(UpscaleError::stopped());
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
  // Must agree with what to_rgb_or_rgba produces: grey becomes 3 channels, grey with alpha becomes
  // 4.
  const std::uint32_t channels = has_alpha ? 4 : 3;
  const std::optional<std::size_t> output_size =
      realcugan_output_size(image.width, image.height, channels);
  // Comes before the model switch, so an image of unusable size leaves the loaded model in place.
  // It also bounds both sides, so the 32-bit casts and the doubling further down cannot overflow.
  if (!output_size) return std::unexpected(UpscaleError::processing("bad output buffer"));

  if (strategy_discriminant != state->handle_strategy) {
    // The exchange clears the stored pointer as the old model is destroyed, so neither a failed
    // load below nor release can destroy it twice.
    if (state->handle != nullptr) state->entry.destroy(std::exchange(state->handle, nullptr));
    // Reset before the checks that may return early; otherwise a later call for the old strategy
    // would run with a null handle.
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
    // Recorded only once the handle exists, so a failed load is tried again on the next call.
    state->handle_strategy = strategy_discriminant;
  }

  std::shared_ptr<std::uint8_t[]> output;
  image::DecodedImage input;
  try {
    // Running out of memory here fails only this image; the model stays loaded for the next one.
    input = image::to_rgb_or_rgba(image);
    output = std::make_shared<std::uint8_t[]>(*output_size);  // zero-filled
  } catch (const std::bad_alloc&) {
    return std::unexpected(UpscaleError::out_of_memory());
  }
  const auto width = static_cast<std::int32_t>(input.width);
  const auto height = static_cast<std::int32_t>(input.height);
  // The first factor is widened to 64 bits so that the product is not computed in 32.
  const std::chrono::milliseconds limit = limit_.of(std::uint64_t{input.width} * input.height);
  std::int32_t result = 0;
  if (state->entry.process_stoppable != nullptr) {
    // Lives in this block so that the descriptor stays open for the whole call that waits on it.
    const StopDescriptor stop_fd(stop);
    const auto limit_ms = static_cast<std::uint32_t>(
        std::clamp<std::int64_t>(limit.count(), 1, std::numeric_limits<std::uint32_t>::max()));
    result = state->entry.process_stoppable(state->handle, input.pixels.get(), width, height,
                                            static_cast<std::int32_t>(channels), output.get(),
                                            tile_size, stop_fd.fd(), limit_ms);
  } else {
    // Neither the stop token nor the time limit reaches this call, so a stop asked from here on
    // has no effect on the page.
    result = state->entry.process(state->handle, input.pixels.get(), width, height,
                                  static_cast<std::int32_t>(channels), output.get(), tile_size);
  }
  if (result != 0) return std::unexpected(run_error(result, limit));
  return image::DecodedImage{input.width * 2, input.height * 2, input.format, std::move(output)};
}

// Waits for a running upscale to finish. Calling it again, or before anything was loaded, does
// nothing.
void RealCuganUpscaler::release() {
  const Turn turn(*this, {});
  if (!state_) return;
  // Takes ownership out of state_, leaving it empty so that a later call loads the library anew.
  // Being declared after turn, this local is destroyed before the turn ends.
  const std::unique_ptr<State> state = std::move(state_);
  // The order matters: the model goes before the GPU instance, and both before the library is
  // unloaded, because these functions live in it.
  if (state->handle != nullptr) state->entry.destroy(state->handle);
  if (state->gpu_instance_ready) state->entry.destroy_gpu_instance();
  platform::logging::log_info(kTarget, "RealCUGAN resources released");
  // The library is unloaded as `state` goes, still under the lock.
}

}  // namespace tolvane::infrastructure::upscale
