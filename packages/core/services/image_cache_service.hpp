#pragma once

// `ImageCacheService`: the decoded-image cache, one in the process, shared by handle between the
// reader, the thumbnail and the source services. Keys are URI texts as the caller wrote them;
// values are shared, read-only images. At most 64 MiB of images (an image weighs width x height
// x 4, at least 1); an entry goes 600 seconds after its last use, or earlier by weight.
//
// Thread-safe without a lock of its own. Decoding runs on the runtime's blocking pool, never on
// a worker. Concurrent misses of one key are not merged: each caller decodes, the later insert
// replaces the earlier one. Failures are not cached.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "domain/vfs/shared_bytes.hpp"
#include "infrastructure/image/decode_image.hpp"
#include "platform/cache/weighted_cache.hpp"
#include "platform/runtime/task.hpp"

namespace tolvane::core::services {

using SharedImage = std::shared_ptr<const infrastructure::image::DecodedImage>;

// How a cache miss turns bytes into an image, on the blocking pool.
using ImageDecoder = std::function<std::expected<infrastructure::image::DecodedImage, std::string>(
    std::span<const std::uint8_t>)>;

// The text of bytes that did not decode, with the decoder's: "Failed to decode image: {}".
[[nodiscard]] std::string decode_failure_text(std::string_view decoder_error);

// The text of a blocking job that did not complete (it threw or was dropped), with its cause.
[[nodiscard]] std::string blocking_task_failure_text(const platform::runtime::TaskError& error);

inline constexpr std::uint64_t kImageCacheMaxWeight = std::uint64_t{64} << 20;
inline constexpr std::chrono::seconds kImageCacheTimeToIdle{600};

class ImageCacheService {
 public:
  using Cache = platform::cache::WeightedCache<std::string, SharedImage>;
  using Clock = Cache::Clock;

  // An empty cache. `now` is the expiry clock (tests inject theirs); empty: the cache's own.
  explicit ImageCacheService(std::function<Clock::time_point()> now = {});

  // The cached image of `key`, or `bytes` decoded by `decoder` (empty: `decode_image`) and
  // cached under it; `bytes` are not used on a hit. Fails with "Failed to decode image: {}" and
  // the decoder's text, or with `blocking_task_failure_text` when the decoding job did not
  // complete. A task.
  [[nodiscard]] platform::runtime::Task<std::expected<SharedImage, std::string>> get_or_decode(
      std::string key, domain::vfs::SharedBytes bytes, ImageDecoder decoder = {}) const;

  // The cached image of `key` (a use of it), without decoding.
  [[nodiscard]] std::optional<SharedImage> get(const std::string& key) const;

  // Lets go of the image of `key`, if one is cached.
  void remove(const std::string& key) const;

  [[nodiscard]] std::uint64_t weighted_size() const { return cache_->weighted_size(); }

 private:
  std::shared_ptr<Cache> cache_;
};

}  // namespace tolvane::core::services
