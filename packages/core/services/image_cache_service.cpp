/*
 * Looks images up in a weighted cache and decodes the missing ones on the blocking pool. On a miss
 * the job itself decodes, inserts and hands back the image, so the waiting task only passes on the
 * result. Copies of the service share one cache through its pointer.
 */
#include "core/services/image_cache_service.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "platform/runtime/runtime.hpp"

namespace tolvane::core::services {

namespace {

std::uint32_t image_weight(const std::string& /*key*/, const SharedImage& image) {
  // The 64-bit first factor keeps the product from wrapping at 32 bits: 40000 x 30000 x 4 is
  // 4,800,000,000, which is clamped to 4,294,967,295. An image without pixels still weighs 1.
  const std::uint64_t weight = std::uint64_t{image->width} * image->height * 4;
  return static_cast<std::uint32_t>(
      std::clamp<std::uint64_t>(weight, 1, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

std::string blocking_task_failure_text(const platform::runtime::TaskError& error) {
  return fmt::format("blocking decode task failed: {}", error.message);
}

ImageCacheService::ImageCacheService(std::function<Clock::time_point()> now)
    : cache_(std::make_shared<Cache>(Cache::Options{.max_weight = kImageCacheMaxWeight,
                                                    .weigher = image_weight,
                                                    .time_to_idle = kImageCacheTimeToIdle,
                                                    .now = std::move(now)})) {}

std::string decode_failure_text(std::string_view decoder_error) {
  return fmt::format("Failed to decode image: {}", decoder_error);
}

platform::runtime::Task<std::expected<SharedImage, std::string>> ImageCacheService::get_or_decode(
    std::string key, domain::vfs::SharedBytes bytes, ImageDecoder decoder) const {
  using Result = std::expected<SharedImage, std::string>;
  if (std::optional<SharedImage> hit = cache_->get(key)) co_return std::move(*hit);
  if (!decoder) decoder = infrastructure::image::decode_image;
  // The job owns its key, bytes, decoder and a reference to the cache, so it needs nothing from
  // this service while it runs.
  auto decode = [cache = cache_, key = std::move(key), bytes = std::move(bytes),
                 decoder = std::move(decoder)]() -> Result {
    static const std::vector<std::uint8_t> kNoBytes;
    // Null bytes reach the decoder as an empty range, so its own error text is what comes back.
    auto image = decoder(bytes ? *bytes : kNoBytes);
    if (!image) return std::unexpected(decode_failure_text(image.error()));
    auto shared = std::make_shared<const infrastructure::image::DecodedImage>(std::move(*image));
    cache->insert(key, shared);
    return shared;
  };
  // Two layers of failure: the outer one is a job that did not complete, the inner one, returned
  // below, is the decoder's refusal.
  auto decoded = co_await platform::runtime::spawn_blocking(std::move(decode));
  if (!decoded) co_return std::unexpected(blocking_task_failure_text(decoded.error()));
  co_return std::move(*decoded);
}

std::optional<SharedImage> ImageCacheService::get(const std::string& key) const {
  return cache_->get(key);
}

void ImageCacheService::remove(const std::string& key) const { (void)cache_->remove(key); }

}  // namespace tolvane::core::services
