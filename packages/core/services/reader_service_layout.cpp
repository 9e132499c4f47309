// `ReaderService::get_layout`: the chapter walk, the unlock step, the collection of a chapter's
// page images with one header read each, the automatic page fill and the layout cache.

#include <algorithm>
#include <atomic>
#include <optional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "core/services/reader_service.hpp"
#include "core/services/walk_guard.hpp"
#include "domain/vfs/natural_order.hpp"
#include "infrastructure/image/image_size.hpp"
#include "platform/logging/log.hpp"
#include "platform/runtime/runtime.hpp"

namespace tolvane::core::services {

namespace {

using namespace tolvane::platform::logging;
using domain::entities::Comic;
using domain::vfs::VfsErrorKind;
using domain::vfs::VfsRegistry;
using domain::vfs::VfsResult;
using domain::vfs::VfsUri;
using infrastructure::layout::BookLayout;
using infrastructure::layout::PageEntry;
using platform::runtime::AsyncSemaphore;
using platform::runtime::JoinHandle;
using platform::runtime::Runtime;
using platform::runtime::Task;

constexpr std::string_view kTarget = kReaderServiceTarget;
constexpr std::string_view kPromptContext = "reader";

// One page as its header task found it.
struct MeasuredPage {
  PageEntry page;
  // The header read needed a password: the layout must not be kept, since an unlock would
  // measure the page.
  bool locked = false;
};

// The page at `uri` with the aspect of its first kPageHeaderBytes, under a permit of `limit`.
// A header that cannot be read (logged) or shows no size leaves the aspect 0.0.
Task<MeasuredPage> measure_page(VfsUri uri, std::shared_ptr<AsyncSemaphore> limit,
                                std::shared_ptr<const VfsRegistry> registry) {
  const platform::runtime::SemaphorePermit permit = co_await limit->acquire();
  MeasuredPage measured{.page = PageEntry{.uri = uri.to_string()}};
  auto provider = registry->get_provider(uri.scheme);
  VfsResult<std::vector<std::uint8_t>> head;
  if (provider) {
    head = co_await (*provider)->read_header(uri, kPageHeaderBytes);
  } else {
    head = std::unexpected(std::move(provider.error()));
  }
  if (!head) {
    log_warn(kTarget, "collect_images: read_header failed for {}: {}", uri.redacted(),
             head.error());
    measured.locked = head.error().kind() == VfsErrorKind::PasswordRequired;
    co_return measured;
  }
  if (const auto size = infrastructure::image::read_image_size(*head)) {
    measured.page.aspect = static_cast<double>(size->width) / static_cast<double>(size->height);
  }
  co_return measured;
}

// The images of one listing and their pages, filled in by the header readers.
struct HeaderBatch {
  std::vector<VfsUri> images;
  // Empty where measuring threw: that page is left out.
  std::vector<std::optional<MeasuredPage>> measured;
  std::atomic<std::size_t> next{0};
};

// Measures the batch's images one after another, each taking the next one not yet taken, until
// none is left. A reader that throws takes no more; the others take the rest.
Task<void> read_headers(std::shared_ptr<HeaderBatch> batch, std::shared_ptr<AsyncSemaphore> limit,
                        std::shared_ptr<const VfsRegistry> registry) {
  for (;;) {
    const std::size_t taken = batch->next.fetch_add(1, std::memory_order_relaxed);
    if (taken >= batch->images.size()) co_return;
    batch->measured[taken] =
        co_await measure_page(std::move(batch->images[taken]), limit, registry);
  }
}

// The pages of `images` in their order, every header read under a permit of `limit`. As many
// reader tasks as the limit has permits share the images: a task per page cost more than the
// header reads of a stored archive themselves.
Task<std::vector<MeasuredPage>> measure_pages(std::vector<VfsUri> images,
                                              std::shared_ptr<AsyncSemaphore> limit,
                                              std::shared_ptr<const VfsRegistry> registry) {
  std::vector<MeasuredPage> pages;
  Runtime* runtime = Runtime::current();
  if (runtime == nullptr || images.empty()) co_return pages;
  auto batch = std::make_shared<HeaderBatch>();
  batch->measured.resize(images.size());
  batch->images = std::move(images);
  const std::size_t readers = std::min(batch->images.size(), ReaderService::kProbePermits);
  std::vector<JoinHandle<void>> running;
  running.reserve(readers);
  for (std::size_t reader = 0; reader < readers; ++reader) {
    running.push_back(runtime->spawn(read_headers(batch, limit, registry)));
  }
  for (const JoinHandle<void>& reader : running) (void)co_await reader.join();
  pages.reserve(batch->measured.size());
  for (std::optional<MeasuredPage>& measured : batch->measured) {
    if (measured) pages.push_back(std::move(*measured));
  }
  co_return pages;
}

// No page, for `error`.
BookLayout failed_layout(domain::vfs::VfsError error) {
  BookLayout layout;
  layout.listing_error = std::move(error);
  return layout;
}

// A chapter's pages, and whether the layout made of them may be kept: not when a listing failed
// (a share that did not answer would show the chapter empty) or a header needed a password.
struct CollectedPages {
  std::vector<PageEntry> pages;
  bool cacheable = true;
  // The first listing that failed.
  std::optional<domain::vfs::VfsError> listing_error;
};

// Every image below `location`, in reading order, each measured by a header task of its own.
Task<CollectedPages> collect_images(VfsUri location, std::shared_ptr<AsyncSemaphore> probe_limit,
                                    std::shared_ptr<const VfsRegistry> registry) {
  const std::string shown = location.redacted();
  log_debug(kTarget, "collect_images start uri={}", shown);
  VfsUri initial = domain::vfs::container_root_uri(location);
  log_debug(kTarget, "collect_images initial_uri={}", initial.redacted());

  CollectedPages collected;
  Runtime* runtime = Runtime::current();
  if (runtime == nullptr) co_return collected;
  WalkGuard guard(kTarget);
  std::vector<VfsUri> stack{std::move(initial)};
  std::size_t visited = 0;
  bool ordered = true;
  while (!stack.empty()) {
    VfsUri current = std::move(stack.back());
    stack.pop_back();
    if (!co_await guard.enter(current)) continue;
    ++visited;
    if (!registry->preserves_order(current)) ordered = false;
    const std::string here = current.redacted();
    log_debug(kTarget, "collect_images listing {}", here);
    VfsResult<std::vector<VfsUri>> children = co_await registry->list(current);
    if (!children) {
      log_error(kTarget, "collect_images list error for {}: {}", here, children.error());
      collected.cacheable = false;
      if (!collected.listing_error) collected.listing_error = children.error();
      continue;
    }
    log_debug(kTarget, "collect_images {} has {} children", here, children->size());

    std::vector<VfsUri> images;
    std::vector<VfsUri> further;
    for (VfsUri& child : *children) {
      if (child.is_image()) {
        images.push_back(std::move(child));
      } else if (child.is_container()) {
        further.push_back(std::move(child));
      } else {
        // A child whose metadata fails is ignored like any other file.
        const VfsResult<domain::vfs::VfsMetadata> metadata = co_await registry->metadata(child);
        if (metadata && metadata->is_dir) further.push_back(std::move(child));
      }
    }
    log_debug(kTarget, "collect_images {} image_uris={} subdir_uris={}", here, images.size(),
              further.size());

    log_debug(kTarget, "collect_images waiting for {} read_header tasks from {}", images.size(),
              here);
    std::vector<MeasuredPage> measured =
        co_await measure_pages(std::move(images), probe_limit, registry);
    for (MeasuredPage& page : measured) {
      if (page.locked) collected.cacheable = false;
      collected.pages.push_back(std::move(page.page));
    }
    log_debug(kTarget, "collect_images got {} image headers from {}", measured.size(), here);

    domain::vfs::sort_by_file_name(further);
    // Pushed in order, so the location that sorts last is listed next.
    for (VfsUri& next : map_to_container_roots(std::move(further))) {
      stack.push_back(std::move(next));
    }
  }

  if (visited != 1 || !ordered) {
    std::stable_sort(collected.pages.begin(), collected.pages.end(),
                     [](const PageEntry& a, const PageEntry& b) {
                       return domain::vfs::natural_less(a.uri, b.uri);
                     });
  }
  for (std::size_t i = 0; i < collected.pages.size(); ++i) {
    collected.pages[i].index = static_cast<std::uint32_t>(i);
  }
  if (collected.pages.empty()) log_warn(kTarget, "collect_images: no images found under {}", shown);
  log_debug(kTarget, "collect_images returning {} images for {}", collected.pages.size(), shown);
  co_return collected;
}

std::string_view bool_text(bool value) {
  return value ? "true" : "false";
}

}  // namespace

std::string layout_cache_key(std::string_view comic_id, std::string_view chapter,
                             const LayoutSwitches& switches) {
  return fmt::format("{}:{}:{}:{}:{}", comic_id, chapter, bool_text(switches.add_blank_first_page),
                     bool_text(switches.trim_white_borders), bool_text(switches.auto_page_fill));
}

std::optional<VfsUri> find_entry_by_name(const std::vector<VfsUri>& listing,
                                         std::string_view name) {
  const auto found = std::find_if(listing.begin(), listing.end(), [name](const VfsUri& uri) {
    const std::optional<std::string_view> file_name = uri.file_name();
    return file_name && *file_name == name;
  });
  if (found == listing.end()) return std::nullopt;
  return *found;
}

std::vector<VfsUri> map_to_container_roots(std::vector<VfsUri> locations) {
  for (VfsUri& location : locations) location = domain::vfs::container_root_uri(location);
  return locations;
}

Task<BookLayout> ReaderService::get_layout(Comic comic, std::string chapter,
                                           LayoutSwitches switches) const {
  return layout_of(*this, std::move(comic), std::move(chapter), switches);
}

Task<BookLayout> ReaderService::layout_of(ReaderService self, Comic comic, std::string chapter,
                                          LayoutSwitches switches) {
  log_debug(kTarget, "get_layout start comic_id={} chapter={:?}", comic.id, chapter);
  const std::string key = layout_cache_key(comic.id, chapter, switches);
  if (std::optional<BookLayout> hit = self.layout_cache_->get(key)) {
    log_debug(kTarget, "get_layout cache hit for {}", key);
    co_return std::move(*hit);
  }
  const std::optional<VfsUri> root = self.resolve_uri(comic);
  if (!root) {
    log_warn(kTarget, "get_layout: resolve_uri returned None");
    co_return failed_layout(domain::vfs::VfsError::not_found(comic.relative_path));
  }
  log_debug(kTarget, "get_layout resolved uri={}", root->redacted());
  VfsResult<VfsUri> location = co_await self.walk_to_chapter(*root, chapter);
  if (!location) co_return failed_layout(std::move(location.error()));
  log_debug(kTarget, "get_layout current_uri={}", location->redacted());

  if (self.unlocker_) co_await self.unlock_for_layout(comic);

  log_debug(kTarget, "get_layout collecting images...");
  CollectedPages collected = co_await collect_images(*location, self.probe_limit_, self.registry_);
  log_debug(kTarget, "Collected {} images for chapter '{}'", collected.pages.size(), chapter);

  log_debug(kTarget, "get_layout computing effective_add_blank...");
  bool blank_first = switches.add_blank_first_page;
  if (switches.auto_page_fill) blank_first = co_await auto_page_fill(self, collected.pages);
  log_debug(kTarget, "get_layout effective_add_blank={}", bool_text(blank_first));

  BookLayout layout{.pages = std::move(collected.pages),
                    .spread_count = 0,
                    .listing_error = std::move(collected.listing_error)};
  layout.spread_count = self.spread_layout_->assign_spreads(layout.pages, blank_first);
  if (collected.cacheable) {
    self.layout_cache_->insert(key, layout);
  } else {
    log_debug(kTarget, "get_layout not caching {}: a listing or a page header failed", key);
  }
  co_return layout;
}

Task<VfsResult<VfsUri>> ReaderService::walk_to_chapter(VfsUri root, std::string chapter) const {
  VfsUri current = std::move(root);
  if (chapter.empty()) co_return current;
  // Every '/' splits: a doubled or trailing one gives an empty part, which no entry matches.
  std::string_view rest = chapter;
  for (;;) {
    const std::size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    VfsResult<std::vector<VfsUri>> listed = co_await registry_->list(current);
    if (!listed) {
      log_error(kTarget, "list failed: {}", listed.error());
      co_return std::unexpected(std::move(listed.error()));
    }
    std::optional<VfsUri> found = find_entry_by_name(*listed, part);
    if (!found) {
      log_error(kTarget, "chapter part not found: {}", part);
      co_return std::unexpected(domain::vfs::VfsError::not_found(std::string(part)));
    }
    current = std::move(*found);
    if (slash == std::string_view::npos) co_return current;
    rest.remove_prefix(slash + 1);
  }
}

Task<void> ReaderService::unlock_for_layout(Comic comic) const {
  if (!co_await unlocker_->ensure_unlocked(comic)) co_return;
  const std::string id = comic.id;
  auto unlocked = co_await unlocker_->unlock_interactive(comic, std::string(kPromptContext));
  if (!unlocked) {
    log_warn(kTarget, "unlock failed for {}: {}", id, unlocked.error());
  } else if (*unlocked) {
    log_debug(kTarget, "comic {} unlocked", id);
    if (on_unlocked_) co_await on_unlocked_(std::move(comic));
  } else {
    log_debug(kTarget, "unlock cancelled for {}", id);
  }
}

Task<bool> ReaderService::auto_page_fill(ReaderService self, std::vector<PageEntry> pages) {
  if (pages.size() < 2) co_return false;
  const auto sampled =
      static_cast<std::uint32_t>(std::min<std::size_t>(pages.size(), kPageFillSamplePages));
  pages.resize(sampled);
  const std::vector<PageMargins> margins =
      co_await prefetch(self, std::move(pages), 0, sampled - 1);
  infrastructure::layout::MarginSamples samples;
  for (const PageMargins& page : margins) samples.insert_or_assign(page.index, page.margins);
  const std::uint32_t with_blank = infrastructure::layout::auto_page_fill_score(samples, 1);
  const std::uint32_t without_blank = infrastructure::layout::auto_page_fill_score(samples, 0);
  log_debug(kTarget, "auto_page_fill: with_blank={}, without_blank={}", with_blank, without_blank);
  co_return with_blank > without_blank;
}

}  // namespace tolvane::core::services
