#pragma once

// `UpscaleService`: the one road to the upscaler engine. It turns a page image's encoded bytes
// into the page enlarged two-fold as a JPEG, and never fails towards its callers: when upscaling
// is off, impossible or unsuccessful the caller gets its own bytes back, marked unchanged.
// Results are cached as JPEG by (hash of the input, settings), 128 MiB, 600 s without use; the
// decode, engine call and encode run on the blocking pool, at most two at once for the whole
// service (two permits), so one step can decode or encode while the other runs the model.
//
// Shared by `AppState`, and by the batch service as its page upscaler; thread-safe; `upscale` is
// a task of the runtime. Identical requests in flight are not merged, and no failure is cached.
// Log lines under "tolvane_core::services::upscale_service".

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "core/services/batch_page_upscaler.hpp"
#include "domain/entities/upscale_strategy.hpp"
#include "domain/vfs/shared_bytes.hpp"
#include "infrastructure/upscale/upscale_settings.hpp"
#include "infrastructure/upscale/upscaler.hpp"
#include "platform/cache/weighted_cache.hpp"
#include "platform/runtime/semaphore.hpp"
#include "platform/runtime/task.hpp"

namespace tolvane::core::services {

// Why a page that was to be enlarged came back unchanged, for the person who asked: the engine
// ran past its time limit, could not be started, or failed otherwise (`cause` in its own words).
struct UpscaleFailure {
  enum class Kind : std::uint8_t { kTimedOut, kNotStarted, kOther };
  Kind kind = Kind::kOther;
  // The time limit that was passed (`kTimedOut`).
  std::uint32_t seconds = 0;
  std::string cause;
  friend bool operator==(const UpscaleFailure&, const UpscaleFailure&) = default;
};

struct UpscaleOutcome {
  enum class Kind : std::uint8_t {
    // `bytes` is the enlarged page as a JPEG, made now or the cached buffer itself.
    kUpscaled,
    // `bytes` is a copy of the input.
    kUnchanged,
    // The caller stopped the request before it was done; `bytes` is a copy of the input.
    kStopped,
  };
  Kind kind = Kind::kUnchanged;
  domain::vfs::SharedBytes bytes;
  // For `kUnchanged`: set when the enlargement was tried and failed.
  std::optional<UpscaleFailure> failure;
};

// What went wrong in `upscale_image_blocking`: the log's text ("decode: {}", "upscale: {}",
// "encode: {}") and what a person is told.
struct UpscaleStepFailure {
  std::string text;
  UpscaleFailure failure;
  // The engine's run was stopped by the caller: not a failure at all.
  bool stopped = false;
};

// The cache key: the input's hash and the settings it was enlarged under.
struct UpscaleKey {
  std::uint64_t hash = 0;
  infrastructure::upscale::UpscaleSettings settings;
  friend bool operator==(const UpscaleKey&, const UpscaleKey&) = default;
};

struct UpscaleKeyHash {
  std::size_t operator()(const UpscaleKey& key) const noexcept {
    return key.hash ^ (std::hash<infrastructure::upscale::UpscaleSettings>{}(key.settings) *
                       0x9E3779B97F4A7C15ULL);
  }
};

// SipHash-1-3 under an all-zero key over the length as 8 bytes little-endian, then the bytes:
// the same value in every run, so log lines name a page across runs.
[[nodiscard]] std::uint64_t hash_image_bytes(std::span<const std::uint8_t> bytes);

// Decode, enlarge, encode as JPEG at quality 92: the JPEG bytes, or "decode: {}", "upscale: {}"
// or "encode: {}" with the cause. Blocking; on the blocking pool.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> upscale_image_blocking(
    std::span<const std::uint8_t> bytes, infrastructure::upscale::Upscaler& engine,
    domain::entities::UpscaleStrategy strategy, std::uint32_t tile_size);
// The same, ended early when `stop` is asked.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, UpscaleStepFailure> upscale_image_stoppable(
    std::span<const std::uint8_t> bytes, infrastructure::upscale::Upscaler& engine,
    domain::entities::UpscaleStrategy strategy, std::uint32_t tile_size, std::stop_token stop);

class UpscaleService final : public BatchPageUpscaler {
 public:
  using Cache =
      platform::cache::WeightedCache<UpscaleKey, domain::vfs::SharedBytes, UpscaleKeyHash>;
  using Clock = Cache::Clock;

  // `capacity` bounds the cached JPEG bytes; `now` is the cache's expiry clock (empty: the
  // system's monotonic clock). Loads nothing.
  UpscaleService(std::shared_ptr<infrastructure::upscale::Upscaler> engine, std::uint64_t capacity,
                 std::function<Clock::time_point()> now = {});

  // The page enlarged, or its bytes unchanged (see the header). `bytes` must stay valid until
  // the task ends. A caller cancelled while the blocking step runs leaves the step its own copy
  // of the bytes and its permit, which is given back only when the step has finished. A stop
  // asked on `stop` ends the engine's run at once (`kStopped`); nothing is cached then.
  [[nodiscard]] platform::runtime::Task<UpscaleOutcome> upscale(
      std::span<const std::uint8_t> bytes, infrastructure::upscale::UpscaleSettings settings,
      std::stop_token stop = {}) const;
  // The same for a batch run: the enlarged page, or none when it came back unchanged.
  [[nodiscard]] platform::runtime::Task<std::optional<domain::vfs::SharedBytes>> upscale(
      domain::vfs::SharedBytes page, infrastructure::upscale::UpscaleSettings settings,
      std::stop_token stop) const override;

  // Drops every cached page; logs "Upscale cache cleared".
  void clear_cache() const;
  // `clear_cache`, then the engine's `release` (blocking: run it on the blocking pool); logs
  // "Upscale GPU resources released".
  void release_gpu() const;
  [[nodiscard]] bool is_available() const override;

  // Pages cached now.
  [[nodiscard]] std::uint64_t cached_entries() const { return cache_->entry_count(); }

 private:
  // Both `upscale`s: `owned`, when given, holds `bytes`, and the blocking step shares it;
  // otherwise the step gets a copy.
  [[nodiscard]] platform::runtime::Task<UpscaleOutcome> upscale_page(
      std::span<const std::uint8_t> bytes, domain::vfs::SharedBytes owned,
      infrastructure::upscale::UpscaleSettings settings, std::stop_token stop) const;

  std::shared_ptr<Cache> cache_;
  std::shared_ptr<infrastructure::upscale::Upscaler> engine_;
  std::shared_ptr<platform::runtime::AsyncSemaphore> permits_;
};

}  // namespace tolvane::core::services
