#pragma once

// `RealCuganUpscaler`: the engine that enlarges images with the Real-CUGAN model through the
// upscaler library, bound at run time. The library and model files are found by the model store;
// only its trusted `library_path` is ever loaded. The library is loaded lazily, by the first
// `upscale` or `gpu_count`, and unloaded by `release` (and by destruction); one model handle is
// kept, for the strategy last used, so a strategy change costs a destroy and a create.
//
// Thread-safe: one lock serialises `gpu_count`, `upscale` (loading, model creation and
// processing included) and `release`, so only one thread talks to the library at a time;
// `is_available` takes no lock and loads nothing. Every failure leaves the engine usable: the
// next call tries again.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <optional>

#include "infrastructure/upscale/model_store.hpp"
#include "infrastructure/upscale/upscaler.hpp"

namespace tolvane::infrastructure::upscale {

// The output size in bytes of a two-fold enlargement, 2w × 2h × channels, or none when the
// library cannot take the image: a width or height outside 1 .. INT32_MAX / 2 (the library counts
// the doubled image in 32 bits) or a product that does not fit `std::size_t`.
[[nodiscard]] std::optional<std::size_t> realcugan_output_size(std::uint64_t width,
                                                               std::uint64_t height,
                                                               std::uint32_t channels) noexcept;

// How long one run of the library may take: `base` plus `per_megapixel` for every million pixels
// of the source image. The default leaves the CPU path of a slow, busy machine room to spare.
struct EngineTimeLimit {
  std::chrono::milliseconds base{60'000};
  std::chrono::milliseconds per_megapixel{100'000};

  [[nodiscard]] std::chrono::milliseconds of(std::uint64_t pixels) const;
};

class RealCuganUpscaler final : public Upscaler {
 public:
  // Nothing is loaded and no GPU is touched.
  explicit RealCuganUpscaler(ModelStore store, EngineTimeLimit limit = {});
  ~RealCuganUpscaler() override;
  RealCuganUpscaler(const RealCuganUpscaler&) = delete;
  RealCuganUpscaler& operator=(const RealCuganUpscaler&) = delete;

  // Whether the model store finds a trusted library file; says nothing about a GPU.
  [[nodiscard]] bool is_available() override;
  // The library's GPU count, loading it first; 0 when it cannot be loaded.
  [[nodiscard]] std::uint32_t gpu_count() override;
  using Upscaler::upscale;
  // Errors: `GpuNotAvailable` (library absent or not loadable), `ModelLoad` (model files missing,
  // a path that cannot be passed, creation refused), `Processing` (a size the library cannot
  // take, "bad output buffer"; the library's non-zero result), `OutOfMemory`, `Stopped` (asked
  // on `stop`, while waiting for the lock or during the run), `TimedOut` (the run passed the
  // time limit), `NotStarted` (the program could not be run).
  [[nodiscard]] std::expected<image::DecodedImage, UpscaleError> upscale(
      const image::DecodedImage& image, std::uint8_t strategy, std::uint32_t tile_size,
      std::stop_token stop) override;
  // Destroys the model and the GPU instance and unloads the library; logs once when something
  // was loaded, nothing otherwise.
  void release() override;

  [[nodiscard]] const ModelStore& store() const noexcept { return store_; }

 private:
  struct State;
  class Turn;

  // With the lock held: the loaded state, loading the library first when needed; null when it
  // cannot be loaded.
  State* ensure_loaded();

  const ModelStore store_;
  const EngineTimeLimit limit_;
  std::mutex mutex_;
  std::unique_ptr<State> state_;
  // A run in the library: while set, `upscale`s that want the library wait on `turn_`, where a
  // stop reaches them (the library itself is stopped through the run's own descriptor).
  bool busy_ = false;
  std::condition_variable_any turn_;
};

}  // namespace tolvane::infrastructure::upscale
