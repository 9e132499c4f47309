#pragma once

// Test support: an upscaler engine that counts its calls and how many are inside it at once. It
// doubles the image as the no-op engine does, or fails with `error`, or throws; while its gate is
// closed every call waits inside the engine, so a test can see how many steps the callers let in
// (a test opens it again before it ends, or the waiting steps keep the engine alive for ever).
// A call waiting at the gate ends with `Stopped` when its stop is asked, as a run of the real
// engine is killed.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>

#include "infrastructure/image/decode_image.hpp"
#include "infrastructure/upscale/noop_upscaler.hpp"
#include "infrastructure/upscale/upscaler.hpp"

namespace tolvane::core::testing {

class CountingUpscaler final : public infrastructure::upscale::Upscaler {
 public:
  // Set before the engine is shared.
  bool available = true;
  std::optional<infrastructure::upscale::UpscaleError> error;
  bool throws = false;

  std::atomic<int> calls{0};
  std::atomic<int> releases{0};
  std::atomic<int> stops{0};
  std::atomic<int> in_flight{0};
  std::atomic<int> most_in_flight{0};

  bool is_available() override { return available; }
  std::uint32_t gpu_count() override { return 1; }
  using infrastructure::upscale::Upscaler::upscale;
  std::expected<infrastructure::image::DecodedImage, infrastructure::upscale::UpscaleError> upscale(
      const infrastructure::image::DecodedImage& image, std::uint8_t strategy,
      std::uint32_t tile_size, std::stop_token stop) override {
    ++calls;
    const int now = ++in_flight;
    int seen = most_in_flight.load();
    while (now > seen && !most_in_flight.compare_exchange_weak(seen, now)) {
    }
    bool opened = false;
    {
      std::unique_lock lock(gate_mutex_);
      opened = gate_changed_.wait(lock, stop, [&] { return gate_open_; });
    }
    --in_flight;
    if (!opened) {
      ++stops;
      return std::unexpected(infrastructure::upscale::UpscaleError::stopped());
    }
    if (throws) throw std::runtime_error("engine exploded");
    if (error) return std::unexpected(*error);
    return infrastructure::upscale::NoopUpscaler().upscale(image, strategy, tile_size);
  }
  void release() override { ++releases; }

  void close_gate() { set_gate(false); }
  void open_gate() { set_gate(true); }

 private:
  void set_gate(bool open) {
    {
      std::lock_guard lock(gate_mutex_);
      gate_open_ = open;
    }
    gate_changed_.notify_all();
  }

  std::mutex gate_mutex_;
  std::condition_variable_any gate_changed_;
  bool gate_open_ = true;
};

}  // namespace tolvane::core::testing
