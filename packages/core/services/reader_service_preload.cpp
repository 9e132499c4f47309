// `ReaderService::preload_images` and `ReaderService::prefetch_pages`: the background work on the
// pages around the one on screen, each page a task of its own under one of the two limits.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>

#include "core/services/reader_service.hpp"
#include "platform/runtime/runtime.hpp"

namespace tolvane::core::services {

namespace {

using domain::vfs::VfsRegistry;
using domain::vfs::VfsUri;
using infrastructure::layout::LayoutDetector;
using infrastructure::layout::PageEntry;
using platform::runtime::AsyncSemaphore;
using platform::runtime::JoinHandle;
using platform::runtime::Runtime;
using platform::runtime::SemaphorePermit;
using platform::runtime::Task;

// Fills both caches with the page; what it gets is dropped.
Task<void> preload_page(ReaderService service, std::string uri) {
  const SemaphorePermit permit = co_await service.preload_limit()->acquire();
  (void)co_await service.get_page_image(std::move(uri));
}

// What one page task of a prefetch holds.
struct PrefetchPage {
  std::string uri;
  std::uint32_t index = 0;
};

// The page read whole (around the page-bytes cache), decoded through the decoded-image cache and
// measured; none when it cannot be parsed, opened, read or decoded.
Task<std::optional<PageMargins>> prefetch_page(PrefetchPage page,
                                               std::shared_ptr<AsyncSemaphore> limit,
                                               std::shared_ptr<ImageCacheService> image_cache,
                                               std::shared_ptr<const LayoutDetector> detector,
                                               std::shared_ptr<const VfsRegistry> registry) {
  const SemaphorePermit permit = co_await limit->acquire();
  const std::optional<VfsUri> uri = VfsUri::parse(page.uri);
  if (!uri) co_return std::nullopt;
  auto file = co_await registry->open(*uri);
  if (!file) co_return std::nullopt;
  auto bytes = co_await read_page_file(std::move(*file));
  if (!bytes) co_return std::nullopt;
  auto shared = std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
  auto image = co_await image_cache->get_or_decode(std::move(page.uri), std::move(shared));
  if (!image) co_return std::nullopt;
  co_return PageMargins{.index = page.index, .margins = detector->detect_image(**image)};
}

}  // namespace

Task<void> ReaderService::preload_images(std::vector<std::string> uris) const {
  return preload(*this, std::move(uris));
}

Task<void> ReaderService::preload(ReaderService self, std::vector<std::string> uris) {
  Runtime* runtime = Runtime::current();
  if (runtime == nullptr || uris.empty()) co_return;
  std::vector<JoinHandle<void>> pages;
  pages.reserve(uris.size());
  for (std::string& uri : uris) pages.push_back(runtime->spawn(preload_page(self, std::move(uri))));
  // A page task that died counts as one that found nothing.
  for (const JoinHandle<void>& page : pages) (void)co_await page.join();
}

Task<std::vector<PageMargins>> ReaderService::prefetch_pages(std::vector<PageEntry> pages,
                                                             std::uint32_t centre,
                                                             std::uint32_t radius) const {
  return prefetch(*this, std::move(pages), centre, radius);
}

Task<std::vector<PageMargins>> ReaderService::prefetch(ReaderService self,
                                                       std::vector<PageEntry> pages,
                                                       std::uint32_t centre, std::uint32_t radius) {
  std::vector<PageMargins> found;
  const std::uint64_t start = radius > centre ? 0 : centre - radius;
  const std::uint64_t end =
      std::min<std::uint64_t>(pages.size(), std::uint64_t{centre} + radius + 1);
  Runtime* runtime = Runtime::current();
  if (start >= end || runtime == nullptr) co_return found;
  std::vector<JoinHandle<std::optional<PageMargins>>> tasks;
  tasks.reserve(end - start);
  for (std::uint64_t i = start; i < end; ++i) {
    PrefetchPage page{.uri = std::move(pages[i].uri), .index = static_cast<std::uint32_t>(i)};
    tasks.push_back(
        runtime->spawn(prefetch_page(std::move(page), self.prefetch_limit_, self.image_cache_,
                                     self.layout_detector_, self.registry_)));
  }
  for (const JoinHandle<std::optional<PageMargins>>& task : tasks) {
    auto margins = co_await task.join();
    if (margins && *margins) found.push_back(std::move(**margins));
  }
  co_return found;
}

}  // namespace tolvane::core::services
