#pragma once

// `ReaderService`: how the reader window reaches a stored comic: its root location, its chapters,
// the page layout of a chapter through the layout cache, the bytes and decoded images of its
// pages through the page-bytes and decoded-image caches, and the background preloads around the
// page on screen.
//
// A light handle: copies share everything (the caches, the three limits, the strategies, the
// unlocker, the registry), so all copies together are one service and the limits bound the work
// of all open readers together. Any thread and any number of tasks may use it at once. Its tasks
// keep what they use alive; the service itself may be dropped while they run.
//
// Limits, shared by every copy: `probe_limit` (16) for each child probe of `get_chapters` and
// each page-header read of a layout, `preload_limit` (3) for each page task of `preload_images`,
// `prefetch_limit` (3) for each page task of `prefetch_pages` (the automatic page fill's samples
// included). The page the user is looking at never waits for a permit: no operation takes one
// for its own reads, only the tasks it starts do. Those tasks run to their end even when the
// caller stops waiting for them, and fill the caches.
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

namespace tolvane::platform::memory {
class TurnoverCounter;
}  // namespace tolvane::platform::memory

namespace tolvane::core::services {

inline constexpr std::string_view kReaderServiceTarget = "tolvane_core::services::reader_service";

// Whole encoded page files by URI text, exactly as the caller wrote it: at most 64 MiB (an entry
// weighs its length, at least 1), an entry dropped 300 seconds after its last use.
using PageCache = platform::cache::WeightedCache<std::string, domain::vfs::SharedBytes>;
inline constexpr std::uint64_t kPageCacheMaxWeight = std::uint64_t{64} << 20;
inline constexpr std::chrono::seconds kPageCacheTimeToIdle{300};
// The heaps are given back what the page cache let go each time it has taken in this much.
inline constexpr std::uint64_t kPageTrimPeriod = kPageCacheMaxWeight / 8;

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
[[nodiscard]] platform::runtime::Task<
    std::expected<std::vector<std::uint8_t>, domain::vfs::IoError>>
read_page_file(domain::vfs::VfsFile file);

// `["a", "b"]`: each name quoted, with quotes, backslashes and control characters escaped.
[[nodiscard]] std::string quoted_list(const std::vector<std::string>& names);

// How much of a page file a layout reads to learn the page's size.
inline constexpr std::size_t kPageHeaderBytes = 8192;
// How many first pages of a chapter the automatic page fill reads and measures at most.
inline constexpr std::uint32_t kPageFillSamplePages = 10;

// The reader's three layout settings. `trim_white_borders` changes nothing in a layout; it only
// keeps the layouts of its two values apart in the cache.
struct LayoutSwitches {
  bool add_blank_first_page = false;
  bool trim_white_borders = false;
  bool auto_page_fill = false;
};

// "{comic id}:{chapter}:{add_blank}:{trim}:{auto_fill}", the switches written "true" or "false".
[[nodiscard]] std::string layout_cache_key(std::string_view comic_id, std::string_view chapter,
                                           const LayoutSwitches& switches);

// The first URI of `listing` whose file name is exactly `name` (byte for byte, case-sensitive);
// none when there is none. A URI without a file name never matches.
[[nodiscard]] std::optional<domain::vfs::VfsUri> find_entry_by_name(
    const std::vector<domain::vfs::VfsUri>& listing, std::string_view name);

// The further locations of a layout's walk, already in their order: every container file (by its
// extension) becomes its container root, everything else stays; the order is kept.
[[nodiscard]] std::vector<domain::vfs::VfsUri> map_to_container_roots(
    std::vector<domain::vfs::VfsUri> locations);

// The blank margins of one page of a prefetch: its index in the page list that was passed, and
// its margins, none when the decoded page shows none.
struct PageMargins {
  std::uint32_t index = 0;
  std::optional<infrastructure::layout::MarginAnalysis> margins;

  friend bool operator==(const PageMargins&, const PageMargins&) = default;
};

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

  // What follows a comic's archive unlocked while reading; it never fails (it logs).
  using UnlockedComic = std::function<platform::runtime::Task<void>(domain::entities::Comic)>;

  // This service with `unlocker` installed, and `on_unlocked` awaited after each comic it
  // unlocks while the layout is read; install them before the service is shared.
  [[nodiscard]] ReaderService with_unlocker(std::shared_ptr<ArchiveUnlocker> unlocker,
                                            UnlockedComic on_unlocked = {}) &&;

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

  // The pages of `chapter` (a name from `get_chapters`; "" for the root) with their aspects read
  // from the first kPageHeaderBytes of each file and numbered into spreads: from the layout
  // cache, or by walking to the chapter, letting the user unlock the comic's archive (context
  // "reader") when it needs a password nobody gave yet, collecting every image below the
  // chapter's location (sub-folders and containers included, the walk bounded by a `WalkGuard`)
  // and deciding the leading blank, by `add_blank_first_page` or, with `auto_page_fill`, from
  // the side margins of the first kPageFillSamplePages pages. Never fails: whatever cannot be
  // resolved, listed or found gives a smaller or an empty layout after a log line, with the first
  // such failure in `listing_error` (NotFound with the relative path when the root cannot be
  // resolved). Cached, under
  // `layout_cache_key`, unless the comic's root or the chapter was not found, a listing failed or
  // a page header needed a password: the next call tries again. A task; one header task per page
  // under a `probe_limit` permit, the samples of the fill under `prefetch_limit` permits.
  [[nodiscard]] platform::runtime::Task<infrastructure::layout::BookLayout> get_layout(
      domain::entities::Comic comic, std::string chapter, LayoutSwitches switches) const;

  // Loads and decodes each page (`get_page_image`) into the caches, one task per page under a
  // `preload_limit` permit; returns when every page is dealt with. Failures are silent. A task.
  [[nodiscard]] platform::runtime::Task<void> preload_images(std::vector<std::string> uris) const;

  // The blank margins of the pages `centre` - `radius` to `centre` + `radius` (clipped to
  // `pages`), in index order, for each page that could be read and decoded. Each page is read
  // whole around the page-bytes cache, decoded through the decoded-image cache and measured, one
  // task per page under a `prefetch_limit` permit. Failures are silent. A task.
  [[nodiscard]] platform::runtime::Task<std::vector<PageMargins>> prefetch_pages(
      std::vector<infrastructure::layout::PageEntry> pages, std::uint32_t centre,
      std::uint32_t radius) const;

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
  static platform::runtime::Task<std::vector<std::string>> chapters_of(
      ReaderService self, domain::entities::Comic comic);
  static platform::runtime::Task<std::optional<domain::vfs::SharedBytes>> load(
      ReaderService self, std::string uri, std::optional<domain::vfs::SizeHint> hint);
  static platform::runtime::Task<std::optional<SharedImage>> page_image(ReaderService self,
                                                                        std::string uri);
  static platform::runtime::Task<std::optional<std::vector<std::uint8_t>>> image_bytes(
      ReaderService self, std::string uri);
  static platform::runtime::Task<infrastructure::layout::BookLayout> layout_of(
      ReaderService self, domain::entities::Comic comic, std::string chapter,
      LayoutSwitches switches);
  // The chapter's location below the root, or the failed listing's error or NotFound with the
  // chapter part that no entry matched (logged).
  platform::runtime::Task<domain::vfs::VfsResult<domain::vfs::VfsUri>> walk_to_chapter(
      domain::vfs::VfsUri root, std::string chapter) const;
  platform::runtime::Task<void> unlock_for_layout(domain::entities::Comic comic) const;
  // The effective leading-blank switch of the automatic page fill.
  static platform::runtime::Task<bool> auto_page_fill(
      ReaderService self, std::vector<infrastructure::layout::PageEntry> pages);
  static platform::runtime::Task<void> preload(ReaderService self, std::vector<std::string> uris);
  static platform::runtime::Task<std::vector<PageMargins>> prefetch(
      ReaderService self, std::vector<infrastructure::layout::PageEntry> pages,
      std::uint32_t centre, std::uint32_t radius);

  persistence::repositories::SourceRepository source_repo_;
  std::shared_ptr<const infrastructure::layout::SpreadLayout> spread_layout_;
  std::shared_ptr<const infrastructure::layout::LayoutDetector> layout_detector_;
  std::shared_ptr<LayoutCache> layout_cache_;
  std::shared_ptr<PageCache> page_cache_;
  std::shared_ptr<platform::memory::TurnoverCounter> page_turnover_;
  std::shared_ptr<ImageCacheService> image_cache_;
  std::shared_ptr<platform::runtime::AsyncSemaphore> probe_limit_;
  std::shared_ptr<platform::runtime::AsyncSemaphore> preload_limit_;
  std::shared_ptr<platform::runtime::AsyncSemaphore> prefetch_limit_;
  std::shared_ptr<ArchiveUnlocker> unlocker_;
  UnlockedComic on_unlocked_;
  std::shared_ptr<const domain::vfs::VfsRegistry> registry_;
};

}  // namespace tolvane::core::services
