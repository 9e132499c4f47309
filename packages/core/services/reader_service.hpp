#pragma once

// `ReaderService`: how the reader window reaches a stored comic: its root location, its chapters,
// and the bytes and decoded images of its pages through the page-bytes and decoded-image caches.
//
// A light handle: copies share everything (the caches, the three limits, the strategies, the
// unlocker, the registry), so all copies together are one service and the limits bound the work
// of all open readers together. Any thread and any number of tasks may use it at once. Its tasks
// keep what they use alive; the service itself may be dropped while they run.
//
// Limits, shared by every copy: `probe_limit` (16) for each child probe of `get_chapters` and
// each page-header read of a layout, `preload_limit` (3) and `prefetch_limit` (3) for each page
// task of the preloads. The page the user is looking at never waits for a permit: none of the
// operations here takes one for its own reads.
//
// Logs under kReaderServiceTarget; URIs only in their credential-free form.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/services/archive_unlocker.hpp"
#include "core/services/image_cache_service.hpp"
#include "domain/entities/comic.hpp"
#include "domain/vfs/io_error.hpp"
#include "domain/vfs/shared_bytes.hpp"
#include "domain/vfs/vfs_file.hpp"
#include "domain/vfs/vfs_provider.hpp"
#include "domain/vfs/vfs_registry.hpp"
#include "domain/vfs/vfs_uri.hpp"
#include "infrastructure/layout/book_layout.hpp"
#include "infrastructure/layout/detection.hpp"
#include "infrastructure/layout/spread_layout.hpp"
#include "persistence/repositories/source_repository.hpp"
#include "platform/cache/weighted_cache.hpp"
#include "platform/runtime/semaphore.hpp"
#include "platform/runtime/task.hpp"

namespace tolvane::core::services {

inline constexpr std::string_view kReaderServiceTarget = "tolvane_core::services::reader_service";

// Whole encoded page files by URI text, exactly as the caller wrote it: at most 64 MiB (an entry
// weighs its length, at least 1), an entry dropped 300 seconds after its last use.
using PageCache = platform::cache::WeightedCache<std::string, domain::vfs::SharedBytes>;
inline constexpr std::uint64_t kPageCacheMaxWeight = std::uint64_t{64} << 20;
inline constexpr std::chrono::seconds kPageCacheTimeToIdle{300};

// Finished chapter layouts by comic, chapter and layout switches: at most 64 entries, an entry
// dropped 600 seconds after its last use.
using LayoutCache = platform::cache::WeightedCache<std::string, infrastructure::layout::BookLayout>;
inline constexpr std::uint64_t kLayoutCacheMaxEntries = 64;
inline constexpr std::chrono::seconds kLayoutCacheTimeToIdle{600};

// The caches with the figures above. `now` is the expiry clock (tests inject theirs); empty: the
// cache's own.
[[nodiscard]] std::shared_ptr<PageCache> make_page_cache(
    std::function<PageCache::Clock::time_point()> now = {});
[[nodiscard]] std::shared_ptr<LayoutCache> make_layout_cache(
    std::function<LayoutCache::Clock::time_point()> now = {});

// The largest page file read whole. `read_all` has no limit, so one huge file named like an
// image could otherwise take all memory.
inline constexpr std::uint64_t kMaxPageFileBytes = std::uint64_t{1} << 30;

// All bytes of an opened page file, refused with "page file larger than 1 GiB" when it holds
// more than kMaxPageFileBytes: judged by its known length, else by its source's size, before
// anything is read; a stream is read to one byte past the limit at most. Other failures are those
// of `VfsFile::read_all`. A task.
[[nodiscard]] platform::runtime::Task<std::expected<std::vector<std::uint8_t>, domain::vfs::IoError>>
read_page_file(domain::vfs::VfsFile file);

// `["a", "b"]`: each name quoted, with quotes, backslashes and control characters escaped.
[[nodiscard]] std::string quoted_list(const std::vector<std::string>& names);

class ReaderService {
 public:
  static constexpr std::size_t kProbePermits = 16;
  static constexpr std::size_t kPreloadPermits = 3;
  static constexpr std::size_t kPrefetchPermits = 3;

  // Creates the three limits; no unlocker. `registry` is where every read goes: the process's
  // registry in the program, one of their own in tests.
  ReaderService(persistence::repositories::SourceRepository source_repo,
                std::shared_ptr<const infrastructure::layout::SpreadLayout> spread_layout,
                std::shared_ptr<const infrastructure::layout::LayoutDetector> layout_detector,
                std::shared_ptr<LayoutCache> layout_cache, std::shared_ptr<PageCache> page_cache,
                std::shared_ptr<ImageCacheService> image_cache,
                std::shared_ptr<const domain::vfs::VfsRegistry> registry =
                    domain::vfs::VfsRegistry::global());

  // This service with `unlocker` installed; install it before the service is shared.
  [[nodiscard]] ReaderService with_unlocker(std::shared_ptr<ArchiveUnlocker> unlocker) &&;

  // The comic's root: its source's connection text (credentials included) joined with its
  // relative path by one "/", parsed for remote kinds and taken as a local path otherwise; a
  // container file becomes its container's root. None, logged, when the source row is missing or
  // a remote text does not parse. Blocking: one repository query on the calling thread.
  [[nodiscard]] std::optional<domain::vfs::VfsUri> resolve_uri(
      const domain::entities::Comic& comic) const;

  // The comic's chapter names in chapter order, relative to its root: "" alone (the root is the
  // chapter), names of containers or folders under the root, or "wrapper/name" inside the root's
  // only folder. Never fails: whatever cannot be resolved or listed gives [""] after a log line.
  // A task; one probe task per child, each under a `probe_limit` permit.
  [[nodiscard]] platform::runtime::Task<std::vector<std::string>> get_chapters(
      domain::entities::Comic comic) const;

  // The whole encoded file of the page at `uri`, from the page-bytes cache or read through its
  // provider (with `hint` for providers that render) and cached under `uri`. None when the text
  // does not parse (not logged), or when opening or reading fails (logged). A task.
  [[nodiscard]] platform::runtime::Task<std::optional<domain::vfs::SharedBytes>> load_image_data(
      std::string uri, std::optional<domain::vfs::SizeHint> hint = std::nullopt) const;

  // The decoded page: its bytes first (`load_image_data`, no hint), then the decoded-image
  // cache. None when the bytes do not load, even if the image is cached, or do not decode
  // (not logged). A task.
  [[nodiscard]] platform::runtime::Task<std::optional<SharedImage>> get_page_image(
      std::string uri) const;

  // A copy of the page's bytes for the caller to keep (`load_image_data`, no hint). A task.
  [[nodiscard]] platform::runtime::Task<std::optional<std::vector<std::uint8_t>>> read_image_bytes(
      std::string uri) const;

  [[nodiscard]] const persistence::repositories::SourceRepository& source_repo() const {
    return source_repo_;
  }
  [[nodiscard]] const std::shared_ptr<const infrastructure::layout::SpreadLayout>& spread_layout()
      const {
    return spread_layout_;
  }
  [[nodiscard]] const std::shared_ptr<const infrastructure::layout::LayoutDetector>&
  layout_detector() const {
    return layout_detector_;
  }
  [[nodiscard]] const std::shared_ptr<LayoutCache>& layout_cache() const { return layout_cache_; }
  [[nodiscard]] const std::shared_ptr<PageCache>& page_cache() const { return page_cache_; }
  [[nodiscard]] const std::shared_ptr<ImageCacheService>& image_cache() const {
    return image_cache_;
  }
  [[nodiscard]] const std::shared_ptr<platform::runtime::AsyncSemaphore>& probe_limit() const {
    return probe_limit_;
  }
  [[nodiscard]] const std::shared_ptr<platform::runtime::AsyncSemaphore>& preload_limit() const {
    return preload_limit_;
  }
  [[nodiscard]] const std::shared_ptr<platform::runtime::AsyncSemaphore>& prefetch_limit() const {
    return prefetch_limit_;
  }
  [[nodiscard]] const std::shared_ptr<ArchiveUnlocker>& unlocker() const { return unlocker_; }
  [[nodiscard]] const std::shared_ptr<const domain::vfs::VfsRegistry>& registry() const {
    return registry_;
  }

 private:
  // The operations run on a copy of the service, so that their tasks own what they use.
  static platform::runtime::Task<std::vector<std::string>> chapters_of(ReaderService self,
                                                                       domain::entities::Comic comic);
  static platform::runtime::Task<std::optional<domain::vfs::SharedBytes>> load(
      ReaderService self, std::string uri, std::optional<domain::vfs::SizeHint> hint);
  static platform::runtime::Task<std::optional<SharedImage>> page_image(ReaderService self,
                                                                        std::string uri);
  static platform::runtime::Task<std::optional<std::vector<std::uint8_t>>> image_bytes(
      ReaderService self, std::string uri);

  persistence::repositories::SourceRepository source_repo_;
  std::shared_ptr<const infrastructure::layout::SpreadLayout> spread_layout_;
  std::shared_ptr<const infrastructure::layout::LayoutDetector> layout_detector_;
  std::shared_ptr<LayoutCache> layout_cache_;
  std::shared_ptr<PageCache> page_cache_;
  std::shared_ptr<ImageCacheService> image_cache_;
  std::shared_ptr<platform::runtime::AsyncSemaphore> probe_limit_;
  std::shared_ptr<platform::runtime::AsyncSemaphore> preload_limit_;
  std::shared_ptr<platform::runtime::AsyncSemaphore> prefetch_limit_;
  std::shared_ptr<ArchiveUnlocker> unlocker_;
  std::shared_ptr<const domain::vfs::VfsRegistry> registry_;
};

}  // namespace tolvane::core::services
