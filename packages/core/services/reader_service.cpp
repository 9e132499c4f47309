/*
 * Finds the chapters of a comic and loads its pages, as bytes or as decoded images. The public
 * tasks hand a copy of the service to a static coroutine, which then owns the caches, limits and
 * registry it works with. Chapter finding turns the comic into a root location, lists it, probes
 * the children in parallel and picks names from the sorted findings, looking one level deeper when
 * the root holds a single folder. Page loading goes from the page-bytes cache to the provider,
 * through the size check and back into the cache; the image and byte-copy tasks both build on that
 * one path.
 */
#include "core/services/reader_service.hpp"

#include <algorithm>
#include <limits>
#include <utility>
#include <variant>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/services/comic_location.hpp"
#include "core/services/walk_guard.hpp"
#include "domain/vfs/natural_order.hpp"
#include "platform/memory/allocator_tuning.hpp"
#include "platform/logging/log.hpp"
#include "platform/runtime/runtime.hpp"

namespace tolvane::core::services {

namespace {

using namespace tolvane::platform::logging;
using domain::entities::Comic;
using domain::entities::Source;
using domain::vfs::IoError;
using domain::vfs::SharedBytes;
using domain::vfs::VfsFile;
using domain::vfs::VfsRegistry;
using domain::vfs::VfsResult;
using domain::vfs::VfsUri;
using platform::runtime::AsyncSemaphore;
using platform::runtime::JoinHandle;
using platform::runtime::Runtime;
using platform::runtime::Task;

constexpr std::string_view kTarget = kReaderServiceTarget;
constexpr std::string_view kPageTooLarge = "page file larger than 1 GiB";

// The weight is the byte length, forced into 1 to 2^32 - 1 because the cache counts in 32 bits. An
// empty file or a null pointer weighs 1, so that such entries still use up room; a page of
// 3,000,000 bytes weighs 3,000,000.
std::uint32_t bytes_weight(const std::string& /*key*/, const SharedBytes& bytes) {
  const std::uint64_t size = bytes ? bytes->size() : 0;
  return static_cast<std::uint32_t>(
      std::clamp<std::uint64_t>(size, 1, std::numeric_limits<std::uint32_t>::max()));
}

// The child probe's finding for one listed child.
struct ProbedChild {
  // At most one of the two flags is set, since `probe_child` tests for a container only after
  // ruling out a folder. With both false the child is no chapter.
  VfsUri uri;
  bool is_dir = false;
  bool is_container = false;
};

// Whether a page image lies anywhere below the container `uri`, as the chapter's layout would
// collect them: depth first, ending at the first image. A listing that fails holds no page.
Task<bool> holds_page(VfsUri uri, std::shared_ptr<const VfsRegistry> registry) {
  // A location the guard refuses is skipped, and the walk goes on with the rest of the stack.
  WalkGuard guard(kTarget);
  std::vector<VfsUri> stack{domain::vfs::container_root_uri(uri)};
  while (!stack.empty()) {
    VfsUri current = std::move(stack.back());
    stack.pop_back();
    if (!co_await guard.enter(current)) continue;
    VfsResult<std::vector<VfsUri>> children = co_await registry->list(current);
    if (!children) {
      log_warn(kTarget, "get_chapters: {} cannot be listed: {}", current.redacted(),
               children.error());
      continue;
    }
    // The whole listing is searched for an image before any child is followed, so a location with
    // a page of its own ends the walk without a metadata request.
    for (VfsUri& child : *children) {
      if (child.is_image()) co_return true;
    }
    // Containers are recognised by name and need no metadata; other children cost one request
    // each. Children whose metadata fails are left out. The stack is last in, first out, so the
    // last child pushed is walked first, which does not matter for a yes-or-no answer.
    for (VfsUri& child : *children) {
      if (child.is_container()) {
        stack.push_back(domain::vfs::container_root_uri(child));
      } else if (auto metadata = co_await registry->metadata(child); metadata && metadata->is_dir) {
        stack.push_back(std::move(child));
      }
    }
  }
  co_return false;
}

// A child's chapter kind, under a permit of the probe limit. Metadata that cannot be had makes
// it no folder, silently; it can still be a container by its name. A container that holds no
// page is no chapter: it would open on nothing and hide the pages beside it.
Task<ProbedChild> probe_child(VfsUri uri, std::shared_ptr<AsyncSemaphore> limit,
                              std::shared_ptr<const VfsRegistry> registry) {
  // Held until this coroutine ends, so it covers the whole walk of `holds_page` as well as the
  // metadata request. `holds_page` must not take a permit of the same limit: once probes held all
  // 16 and each waited for another, none could go on.
  const platform::runtime::SemaphorePermit permit = co_await limit->acquire();
  auto metadata = co_await registry->metadata(uri);
  const bool is_dir = metadata.has_value() && metadata->is_dir;
  bool is_container = !is_dir && uri.is_container();
  if (is_container && !co_await holds_page(uri, registry)) {
    log_debug(kTarget, "get_chapters: {} holds no page, not a chapter", uri.redacted());
    is_container = false;
  }
  // The URI is moved out only here, because `holds_page` received a copy and the log line above
  // still reads it.
  co_return ProbedChild{std::move(uri), is_dir, is_container};
}

struct ProbedChildren {
  std::vector<VfsUri> folders;
  std::vector<VfsUri> containers;
};

// One task per child, all started before any is awaited, joined in start order; a task that
// ended without a result drops its child. A folder counts as a folder whatever its name.
Task<ProbedChildren> probe_children(std::vector<VfsUri> children,
                                    std::shared_ptr<AsyncSemaphore> limit,
                                    std::shared_ptr<const VfsRegistry> registry) {
  ProbedChildren probed;
  Runtime* runtime = Runtime::current();
  // Without a current runtime no probe can be started. The empty result makes `chapters_of` fall
  // back to the root as the chapter.
  if (runtime == nullptr) co_return probed;
  std::vector<JoinHandle<ProbedChild>> probes;
  probes.reserve(children.size());
  for (VfsUri& child : children) {
    probes.push_back(runtime->spawn(probe_child(std::move(child), limit, registry)));
  }
  // Joining in start order keeps the findings in listing order, whichever probe finishes first.
  for (const JoinHandle<ProbedChild>& probe : probes) {
    auto child = co_await probe.join();
    if (!child) continue;
    if (child->is_dir) {
      probed.folders.push_back(std::move(child->uri));
    } else if (child->is_container) {
      probed.containers.push_back(std::move(child->uri));
    }
  }
  co_return probed;
}

// The file names of `uris` (those without one skipped), each after `prefix`, in chapter order.
std::vector<std::string> chapter_names(const std::vector<VfsUri>& uris, std::string_view prefix) {
  // The result can be shorter than `uris`, even empty, when URIs have no file name. With the
  // prefix "Book/", a file "01.cbz" becomes "Book/01.cbz".
  std::vector<std::string> names;
  names.reserve(uris.size());
  for (const VfsUri& uri : uris) {
    if (const auto name = uri.file_name()) names.push_back(fmt::format("{}{}", prefix, *name));
  }
  domain::vfs::sort_chapters(names);
  return names;
}

// One empty name, not an empty list: "" is the name that stands for the root itself, so the caller
// still has a chapter to open.
std::vector<std::string> root_only() {
  return {std::string()};
}

}  // namespace

// With `bytes_weight` as the weigher, the maximum weight is a number of bytes.
std::shared_ptr<PageCache> make_page_cache(std::function<PageCache::Clock::time_point()> now) {
  return std::make_shared<PageCache>(PageCache::Options{.max_weight = kPageCacheMaxWeight,
                                                        .weigher = bytes_weight,
                                                        .time_to_idle = kPageCacheTimeToIdle,
                                                        .now = std::move(now)});
}

// No weigher is set here: the maximum counts entries, not bytes.
std::shared_ptr<LayoutCache> make_layout_cache(
    std::function<LayoutCache::Clock::time_point()> now) {
  return std::make_shared<LayoutCache>(LayoutCache::Options{
      .max_weight = kLayoutCacheMaxEntries, .time_to_idle = kLayoutCacheTimeToIdle, .now = std::move(now)});
}

// The size is checked in the way each form allows. A known length or a source's size is compared
// before reading, and a file within the limit goes on to `read_all` at the end; a stream can only
// be measured by reading it, so it is finished in its own branch.
Task<std::expected<std::vector<std::uint8_t>, IoError>> read_page_file(VfsFile file) {
  using Result = std::expected<std::vector<std::uint8_t>, IoError>;
  const auto too_large = [] { return Result(std::unexpected(IoError::other(std::string(kPageTooLarge)))); };
  if (const std::optional<std::uint64_t> length = file.known_len()) {
    if (*length > kMaxPageFileBytes) co_return too_large();
  } else if (auto* stream = std::get_if<VfsFile::Stream>(&file.form())) {
    // The extra byte tells a full file from an oversized one: a stream of exactly 1,073,741,824
    // bytes passes, while a longer one yields 1,073,741,825 and is refused. This branch must
    // return by itself, as the stream has been moved out of `file`.
    auto bytes = co_await domain::vfs::read_stream_up_to(std::move(stream->stream),
                                                         kMaxPageFileBytes + 1);
    if (bytes && bytes->size() > kMaxPageFileBytes) co_return too_large();
    co_return bytes;
  } else if (auto* source = std::get_if<VfsFile::RandomAccess>(&file.form())) {
    // An unknown size is left to the whole read, which asks again and reports the failure.
    auto size = co_await source->source->size();
    if (size && *size > kMaxPageFileBytes) co_return too_large();
  }
  co_return co_await VfsFile::read_all(std::move(file));
}

// The quoting and escaping come from the range formatting of fmt, which needs `fmt/ranges.h`; an
// empty list gives `[]`.
std::string quoted_list(const std::vector<std::string>& names) {
  return fmt::format("{}", names);
}

// The limits are created here and held by shared pointers, so copying a service shares its
// permits, while constructing a second one creates a separate set.
ReaderService::ReaderService(
    persistence::repositories::SourceRepository source_repo,
    std::shared_ptr<const infrastructure::layout::SpreadLayout> spread_layout,
    std::shared_ptr<const infrastructure::layout::LayoutDetector> layout_detector,
    std::shared_ptr<LayoutCache> layout_cache, std::shared_ptr<PageCache> page_cache,
    std::shared_ptr<ImageCacheService> image_cache, std::shared_ptr<const VfsRegistry> registry)
    : source_repo_(std::move(source_repo)),
      spread_layout_(std::move(spread_layout)),
      layout_detector_(std::move(layout_detector)),
      layout_cache_(std::move(layout_cache)),
      page_cache_(std::move(page_cache)),
      page_turnover_(std::make_shared<platform::memory::TurnoverCounter>(kPageTrimPeriod)),
      image_cache_(std::move(image_cache)),
      probe_limit_(std::make_shared<AsyncSemaphore>(kProbePermits)),
      preload_limit_(std::make_shared<AsyncSemaphore>(kPreloadPermits)),
      prefetch_limit_(std::make_shared<AsyncSemaphore>(kPrefetchPermits)),
      registry_(std::move(registry)) {}

// Callable on an rvalue only, and it moves the service into the result, so the object it was
// called on must not be used afterwards. Copies made earlier keep their own null `unlocker_`,
// because the pointer is a member of each copy.
ReaderService ReaderService::with_unlocker(std::shared_ptr<ArchiveUnlocker> unlocker,
                                           UnlockedComic on_unlocked) && {
  unlocker_ = std::move(unlocker);
  on_unlocked_ = std::move(on_unlocked);
  return std::move(*this);
}

std::optional<VfsUri> ReaderService::resolve_uri(const Comic& comic) const {
  const std::optional<Source> source = source_repo_.get_by_id(comic.source_id);
  if (!source) {
    log_error(kTarget, "resolve_uri: source not found for comic {} (source_id={})", comic.id,
              comic.source_id);
    return std::nullopt;
  }
  std::optional<VfsUri> uri = comic_location_uri(*source, comic);
  if (!uri) {
    // The text did not parse, so there is no URI to ask for its redacted form; the raw text
    // carries the credentials and has to be redacted before it is logged.
    log_error(kTarget, "resolve_uri: failed to parse remote URI for comic {}: {}", comic.id,
              domain::vfs::redact_uri_credentials(comic_location_text(*source, comic)));
    return std::nullopt;
  }
  return domain::vfs::container_root_uri(*uri);
}

// Deliberately no coroutine: a member coroutine would keep only `this`, which dangles when the
// service is dropped before the task ends. The static function takes the service by value instead.
Task<std::vector<std::string>> ReaderService::get_chapters(Comic comic) const {
  return chapters_of(*this, std::move(comic));
}

// Tries the choices in a fixed order: containers in the root, several folders in the root, then
// the contents of a single folder. The first that applies decides alone; the kinds are never mixed
// in one result.
Task<std::vector<std::string>> ReaderService::chapters_of(ReaderService self, Comic comic) {
  log_debug(kTarget, "get_chapters start comic_id={} relative_path={}", comic.id,
            comic.relative_path);
  const std::optional<VfsUri> root = self.resolve_uri(comic);
  if (!root) {
    log_warn(kTarget, "get_chapters: resolve_uri returned None for comic {}", comic.id);
    co_return root_only();
  }
  const std::string shown = root->redacted();
  log_debug(kTarget, "get_chapters resolved uri={}", shown);

  auto listed = co_await self.registry_->list(*root);
  if (!listed) {
    log_error(kTarget, "get_chapters: list failed for {}: {}", shown, listed.error());
    co_return root_only();
  }
  log_debug(kTarget, "get_chapters listed {} children for {}", listed->size(), shown);

  ProbedChildren top =
      co_await probe_children(std::move(*listed), self.probe_limit_, self.registry_);
  log_debug(kTarget, "get_chapters top_dirs={} top_containers={} for {}", top.folders.size(),
            top.containers.size(), shown);

  // Containers win over folders: a root with "v1.cbz", "v2.cbz" and a folder "extras" gives the
  // two containers and leaves "extras" out.
  if (!top.containers.empty()) {
    std::vector<std::string> chapters = chapter_names(top.containers, "");
    log_debug(kTarget, "get_chapters returning container chapters: {}", quoted_list(chapters));
    co_return chapters;
  }
  // Also the ordinary case of a comic whose images lie directly in its root.
  if (top.folders.empty()) {
    log_warn(kTarget, "get_chapters: no directories or containers found under {}", shown);
    co_return root_only();
  }
  if (top.folders.size() > 1) {
    std::vector<std::string> chapters = chapter_names(top.folders, "");
    log_debug(kTarget, "get_chapters returning top-dir chapters: {}", quoted_list(chapters));
    co_return chapters;
  }

  // The reference points into `top`, which lives in the coroutine's frame and must stay unchanged
  // across the awaits below.
  const VfsUri& wrapper = top.folders.front();
  const std::string wrapper_name(wrapper.file_name().value_or(std::string_view()));
  // The same order one level down: a root with only "Book", holding "01.cbz" and "02.cbz", gives
  // "Book/01.cbz" and "Book/02.cbz". Folders found here are not opened further.
  if (auto inner = co_await self.registry_->list(wrapper)) {
    ProbedChildren nested =
        co_await probe_children(std::move(*inner), self.probe_limit_, self.registry_);
    const std::string prefix = wrapper_name + "/";
    if (!nested.containers.empty()) {
      std::vector<std::string> chapters = chapter_names(nested.containers, prefix);
      log_debug(kTarget, "get_chapters returning sub-container chapters: {}",
                quoted_list(chapters));
      co_return chapters;
    }
    if (!nested.folders.empty()) {
      std::vector<std::string> chapters = chapter_names(nested.folders, prefix);
      log_debug(kTarget, "get_chapters returning sub-dir chapters: {}", quoted_list(chapters));
      co_return chapters;
    }
  }
  // Reached when the only folder could not be listed, or holds neither folders nor containers with
  // pages, such as a folder of plain images. The folder itself is then the chapter.
  log_debug(kTarget, "get_chapters returning single wrapper chapter: {}", wrapper_name);
  co_return std::vector<std::string>{wrapper_name};
}

Task<std::optional<SharedBytes>> ReaderService::load_image_data(
    std::string uri, std::optional<domain::vfs::SizeHint> hint) const {
  return load(*this, std::move(uri), hint);
}

Task<std::optional<SharedBytes>> ReaderService::load(ReaderService self, std::string uri,
                                                     std::optional<domain::vfs::SizeHint> hint) {
  // The key is the text alone, so `hint` plays no part in a hit. Misses are not joined: two tasks
  // asking for one absent page at the same time each read it and insert it.
  if (std::optional<SharedBytes> hit = self.page_cache_->get(uri)) co_return std::move(*hit);
  const std::optional<VfsUri> parsed = VfsUri::parse(uri);
  if (!parsed) co_return std::nullopt;
  auto provider = self.registry_->get_provider(parsed->scheme);
  if (!provider) {
    log_error(kTarget, "load_image_data: open failed for {}: {}", parsed->redacted(),
              provider.error());
    co_return std::nullopt;
  }
  auto file = co_await (*provider)->open_with_size_hint(*parsed, hint);
  if (!file) {
    log_error(kTarget, "load_image_data: open failed for {}: {}", parsed->redacted(),
              file.error());
    co_return std::nullopt;
  }
  auto bytes = co_await read_page_file(std::move(*file));
  if (!bytes) {
    log_error(kTarget, "load_image_data: read_all failed for {}: {}", parsed->redacted(),
              bytes.error());
    co_return std::nullopt;
  }
  // The bytes are moved into a shared constant buffer, so the cache and the callers hold the same
  // memory. Eviction drops only the cache's reference, and a page in use stays valid.
  SharedBytes shared = std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
  self.page_cache_->insert(std::move(uri), shared);
  // The counter's period is 64 MiB / 8 = 8 MiB, so with pages of 3 MiB the third one, at 9 MiB,
  // triggers a release. It is submitted as blocking work and its outcome ignored, so the page does
  // not wait for it; without a runtime it is skipped.
  if (self.page_turnover_->add(shared->size())) {
    // The pages evicted meanwhile were freed on whichever threads inserted after them.
    if (platform::runtime::Runtime* runtime = platform::runtime::Runtime::current()) {
      (void)runtime->submit_blocking(platform::memory::release_free_memory);
    }
  }
  co_return shared;
}

Task<std::optional<SharedImage>> ReaderService::get_page_image(std::string uri) const {
  return page_image(*this, std::move(uri));
}

Task<std::optional<SharedImage>> ReaderService::page_image(ReaderService self, std::string uri) {
  // `uri` is copied here because it is needed again as the key of the decoded image.
  std::optional<SharedBytes> bytes = co_await load(self, uri, std::nullopt);
  if (!bytes) co_return std::nullopt;
  auto image = co_await self.image_cache_->get_or_decode(std::move(uri), std::move(*bytes));
  if (!image) co_return std::nullopt;
  co_return std::move(*image);
}

Task<std::optional<std::vector<std::uint8_t>>> ReaderService::read_image_bytes(
    std::string uri) const {
  return image_bytes(*this, std::move(uri));
}

Task<std::optional<std::vector<std::uint8_t>>> ReaderService::image_bytes(ReaderService self,
                                                                          std::string uri) {
  std::optional<SharedBytes> bytes = co_await load(self, std::move(uri), std::nullopt);
  if (!bytes) co_return std::nullopt;
  // A real copy of the buffer: the cached one is shared and constant, while the caller may change
  // or keep this one.
  co_return std::vector<std::uint8_t>(**bytes);
}

}  // namespace tolvane::core::services
