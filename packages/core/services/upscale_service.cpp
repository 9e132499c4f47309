/*
 * Enlarges page images through an engine, re-encodes them as JPEG and remembers the results by
 * input hash and settings. Both `upscale` overloads end in `upscale_page`, which tests the enabled
 * flag, the engine and the cache before it waits for a permit and runs decode, enlarge and encode
 * as one blocking job. When the work is skipped or fails, the outcome carries the original bytes,
 * and just successes enter the cache. The free functions do the same work on the calling thread,
 * without cache or permits.
 */
#include "core/services/upscale_service.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>
#include <utility>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include "infrastructure/image/decode_image.hpp"
#include "infrastructure/image/jpeg_encode.hpp"
#include "platform/logging/log.hpp"
#include "platform/runtime/runtime.hpp"

namespace tolvane::core::services {

using namespace tolvane::platform::logging;
using domain::vfs::SharedBytes;
using infrastructure::upscale::Upscaler;
using infrastructure::upscale::UpscaleSettings;

namespace {

constexpr std::string_view kLogTarget = "tolvane_core::services::upscale_service";
// Ten minutes without a use drops an entry. No time to live is set, so a page in regular use does
// not expire by age.
constexpr auto kTimeToIdle = std::chrono::seconds(600);
// At most two steps of a service run at once, so the engine can be called from two threads
// together.
constexpr std::size_t kPermits = 2;
constexpr int kJpegQuality = 92;
// OpenSSL defaults to 2 and 4 rounds, so both counts have to be passed explicitly to get
// SipHash-1-3.
constexpr unsigned kSipHashCRounds = 1;
constexpr unsigned kSipHashDRounds = 3;
constexpr std::size_t kSipHashOutput = 8;
constexpr std::array<unsigned char, 16> kSipHashKey{};

// Fetched once, kept for the whole run.
EVP_MAC* siphash() {
  // A static local is initialized once even when threads race for it. A failed fetch is kept as
  // null too, which the hash function tests for.
  static EVP_MAC* const mac = EVP_MAC_fetch(nullptr, "SIPHASH", nullptr);
  return mac;
}

SharedBytes copy_of(std::span<const std::uint8_t> bytes) {
  return std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end());
}

// Also the base for a failed upscale: the caller then fills in `failure`, which stays empty when
// the work was merely skipped.
UpscaleOutcome unchanged(std::span<const std::uint8_t> bytes) {
  return {UpscaleOutcome::Kind::kUnchanged, copy_of(bytes), std::nullopt};
}

}  // namespace

std::uint64_t hash_image_bytes(std::span<const std::uint8_t> bytes) {
  std::array<unsigned char, 8> length{};
  for (std::size_t i = 0; i < length.size(); ++i) {
    // The length goes in ahead of the data, low byte first: 258 bytes give 2, 1, then six zeros.
    // Widening to 64 bits before the shift keeps shifts up to 56 defined where size_t is narrower.
    length[i] = static_cast<unsigned char>(static_cast<std::uint64_t>(bytes.size()) >> (8 * i));
  }
  std::size_t output_size = kSipHashOutput;
  unsigned c_rounds = kSipHashCRounds;
  unsigned d_rounds = kSipHashDRounds;
  // The parameters hold pointers to the three locals above, which must therefore stay alive and
  // unchanged until EVP_MAC_init has read them.
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &output_size),
      OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c_rounds),
      OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d_rounds),
      OSSL_PARAM_construct_end(),
  };
  std::array<unsigned char, kSipHashOutput> out{};
  std::size_t written = 0;
  EVP_MAC_CTX* context = siphash() != nullptr ? EVP_MAC_CTX_new(siphash()) : nullptr;
  const bool hashed = context != nullptr &&
                      EVP_MAC_init(context, kSipHashKey.data(), kSipHashKey.size(), params) == 1 &&
                      EVP_MAC_update(context, length.data(), length.size()) == 1 &&
                      EVP_MAC_update(context, bytes.data(), bytes.size()) == 1 &&
                      EVP_MAC_final(context, out.data(), &written, out.size()) == 1;
  // Freeing null does nothing, so this one call serves the failure paths as well.
  EVP_MAC_CTX_free(context);
  // OpenSSL 3 always has SipHash; without it every page would share one key and miss nothing.
  if (!hashed || written != kSipHashOutput) {
    log_error(kLogTarget, "SipHash unavailable from OpenSSL");
    std::abort();
  }
  std::uint64_t hash = 0;
  // Assembled low byte first, so the value does not depend on the machine's byte order: an output
  // of 1, 2 and six zeros gives 0x0201.
  for (std::size_t i = 0; i < out.size(); ++i) hash |= std::uint64_t{out[i]} << (8 * i);
  return hash;
}

std::expected<std::vector<std::uint8_t>, std::string> upscale_image_blocking(
    std::span<const std::uint8_t> bytes, Upscaler& engine,
    domain::entities::UpscaleStrategy strategy, std::uint32_t tile_size) {
  // A default stop token can never be triggered, so this variant runs until the engine returns.
  // Callers get the error text alone, without the failure's kind.
  auto done = upscale_image_stoppable(bytes, engine, strategy, tile_size, {});
  if (!done) return std::unexpected(std::move(done.error().text));
  return std::move(*done);
}

std::expected<std::vector<std::uint8_t>, UpscaleStepFailure> upscale_image_stoppable(
    std::span<const std::uint8_t> bytes, Upscaler& engine,
    domain::entities::UpscaleStrategy strategy, std::uint32_t tile_size, std::stop_token stop) {
  using infrastructure::upscale::UpscaleErrorKind;
  // Each failure carries two texts: one with the step's name for the log, and a bare one. A decode
  // error "bad data" becomes "decode: bad data" and "bad data".
  const auto failed = [](std::string text, UpscaleFailure failure) {
    return std::unexpected(UpscaleStepFailure{std::move(text), std::move(failure)});
  };
  auto decoded = infrastructure::image::decode_image(bytes);
  if (!decoded) {
    return failed("decode: " + decoded.error(), {UpscaleFailure::Kind::kOther, 0, decoded.error()});
  }
  // The stop token reaches the engine alone; decoding before it and encoding after it run to their
  // end.
  auto enlarged =
      engine.upscale(*decoded, static_cast<std::uint8_t>(strategy), tile_size, std::move(stop));
  if (!enlarged) {
    const infrastructure::upscale::UpscaleError& error = enlarged.error();
    // Starts as the general kind and is narrowed below. A stop keeps that kind but sets `stopped`,
    // which upscale_page tests before it looks at the failure.
    UpscaleStepFailure step{"upscale: " + error.to_string(),
                            {UpscaleFailure::Kind::kOther, 0, error.to_string()}};
    if (error.kind() == UpscaleErrorKind::Stopped) step.stopped = true;
    if (error.kind() == UpscaleErrorKind::TimedOut) {
      step.failure = {UpscaleFailure::Kind::kTimedOut, error.seconds(), {}};
    }
    if (error.kind() == UpscaleErrorKind::NotStarted) {
      step.failure = {UpscaleFailure::Kind::kNotStarted, 0, error.text()};
    }
    return std::unexpected(std::move(step));
  }
  auto jpeg = infrastructure::image::encode_jpeg(*enlarged, kJpegQuality);
  if (!jpeg) return failed("encode: " + jpeg.error(), {UpscaleFailure::Kind::kOther, 0, jpeg.error()});
  log_debug(kLogTarget, "Upscale: {}x{} \u2192 {}x{}, {}KB", decoded->width, decoded->height,
            enlarged->width, enlarged->height, jpeg->size() / 1024);
  return std::move(*jpeg);
}

UpscaleService::UpscaleService(std::shared_ptr<Upscaler> engine, std::uint64_t capacity,
                               std::function<Clock::time_point()> now)
    : cache_(std::make_shared<Cache>(
          Cache::Options{.max_weight = capacity,
                         .weigher =
                             [](const UpscaleKey&, const SharedBytes& bytes) {
                               // Weight is the size in bytes, so `capacity` is a byte budget. The
                               // clamp makes an empty entry weigh 1 and keeps a size beyond 32
                               // bits from wrapping to a small weight.
                               return static_cast<std::uint32_t>(std::clamp<std::size_t>(
                                   bytes->size(), 1, std::numeric_limits<std::uint32_t>::max()));
                             },
                         .time_to_live = std::nullopt,
                         .time_to_idle = kTimeToIdle,
                         .now = std::move(now)})),
      engine_(std::move(engine)),
      permits_(std::make_shared<platform::runtime::AsyncSemaphore>(kPermits)) {}

// The caller must keep the bytes alive until the task ends, since the fallbacks copy from the span
// even after the blocking step. The null owner makes that step take its own copy.
platform::runtime::Task<UpscaleOutcome> UpscaleService::upscale(std::span<const std::uint8_t> bytes,
                                                                UpscaleSettings settings,
                                                                std::stop_token stop) const {
  co_return co_await upscale_page(bytes, nullptr, settings, std::move(stop));
}

platform::runtime::Task<std::optional<SharedBytes>> UpscaleService::upscale(
    SharedBytes page, UpscaleSettings settings, std::stop_token stop) const {
  // The span has to be taken before `page` is moved. It stays valid because moving a shared
  // pointer leaves the vector where it is. `page` must not be null.
  const std::span<const std::uint8_t> bytes(*page);
  UpscaleOutcome outcome = co_await upscale_page(bytes, std::move(page), settings, std::move(stop));
  // Skipped, failed and stopped all become none here: the caller already holds the original page.
  if (outcome.kind != UpscaleOutcome::Kind::kUpscaled) co_return std::nullopt;
  co_return std::move(outcome.bytes);
}

platform::runtime::Task<UpscaleOutcome> UpscaleService::upscale_page(
    std::span<const std::uint8_t> bytes, SharedBytes owned, UpscaleSettings settings,
    std::stop_token stop) const {
  if (!settings.enabled) co_return unchanged(bytes);
  if (!engine_->is_available()) {
    log_warn(kLogTarget, "Upscale requested but GPU is not available");
    co_return unchanged(bytes);
  }
  // The settings are part of the key, so the same page with another tile size or strategy is
  // upscaled anew.
  const UpscaleKey key{hash_image_bytes(bytes), settings};
  // Looked up before a permit is asked for, so a hit does not wait behind running steps.
  if (std::optional<SharedBytes> cached = cache_->get(key)) {
    log_debug(kLogTarget, "Upscale cache hit for hash={:016x}", key.hash);
    co_return UpscaleOutcome{UpscaleOutcome::Kind::kUpscaled, std::move(*cached), std::nullopt};
  }
  log_debug(kLogTarget, "Upscale cache miss for hash={:016x}, processing...", key.hash);
  platform::runtime::SemaphorePermit permit = co_await permits_->acquire();
  // The wait for a permit can be long; a request stopped meanwhile ends here, and its permit goes
  // back without a step being started.
  if (stop.stop_requested()) co_return UpscaleOutcome{UpscaleOutcome::Kind::kStopped, copy_of(bytes), std::nullopt};
  // The step owns its input and the permit: a caller dropped meanwhile neither frees what the
  // step reads nor lets a third step start before this one ends. Bytes already shared are held,
  // not copied (`owned` keeps them for the fallbacks below as well).
  auto step = [input = owned ? owned : copy_of(bytes), engine = engine_,
               strategy = settings.strategy, tile_size = settings.tile_size, stop = std::move(stop),
               permit = std::move(permit)]() mutable {
    auto result = upscale_image_stoppable(*input, *engine, strategy, tile_size, stop);
    // Gives the permit back as soon as the work ends, not when the closure is destroyed; this is
    // why the lambda is mutable.
    permit = {};
    return result;
  };
  auto done = co_await platform::runtime::spawn_blocking(std::move(step));
  // The job itself did not finish, as opposed to a step that ran and reported an error. The page
  // comes back unchanged, with no failure attached.
  if (!done) {
    log_error(kLogTarget, "Upscale task join error: {}", done.error().message);
    co_return unchanged(bytes);
  }
  if (!*done) {
    // Tested before the error log, so a requested stop is neither logged as an error nor reported
    // as a failure.
    if (done->error().stopped) {
      log_debug(kLogTarget, "Upscale stopped for hash={:016x}", key.hash);
      co_return UpscaleOutcome{UpscaleOutcome::Kind::kStopped, copy_of(bytes), std::nullopt};
    }
    log_error(kLogTarget, "Upscale failed: {}, falling back to original", done->error().text);
    UpscaleOutcome outcome = unchanged(bytes);
    outcome.failure = std::move(done->error().failure);
    co_return outcome;
  }
  auto jpeg = std::make_shared<const std::vector<std::uint8_t>>(std::move(**done));
  // Inserted before the next line moves the pointer away. The cache and the caller then share one
  // read-only buffer.
  cache_->insert(key, jpeg);
  co_return UpscaleOutcome{UpscaleOutcome::Kind::kUpscaled, std::move(jpeg), std::nullopt};
}

void UpscaleService::clear_cache() const {
  cache_->invalidate_all();
  log_info(kLogTarget, "Upscale cache cleared");
}

void UpscaleService::release_gpu() const {
  clear_cache();
  // The service keeps its engine pointer, and later requests ask is_available again.
  engine_->release();
  log_info(kLogTarget, "Upscale GPU resources released");
}

bool UpscaleService::is_available() const {
  return engine_->is_available();
}

}  // namespace tolvane::core::services
