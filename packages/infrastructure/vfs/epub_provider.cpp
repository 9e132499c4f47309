/*
 * Serves the inside of an EPUB file through the provider operations, with every path but a root's
 * metadata going through one cached index. `parse_uri` separates the book file from the inner
 * path, `ensure_cache` returns the indexed book or builds it, and the inner path is then matched
 * against the page numbers and entry names. `open` and `read_header` share `read_member`, which
 * resolves the entry and passes it to `read_entry` for a limited read on the blocking pool. Cached
 * books are handed out as copies that share their parts, so an operation under way keeps its book
 * even if the cache drops it.
 */
#include "infrastructure/vfs/epub_provider.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <variant>

#include <fmt/format.h>

#include "domain/vfs/open_range_source.hpp"
#include "infrastructure/vfs/page_number.hpp"
#include "infrastructure/vfs/zip_archive.hpp"
#include "platform/logging/log.hpp"
#include "platform/runtime/runtime.hpp"

namespace tolvane::infrastructure::vfs {

using namespace tolvane::platform::logging;
using domain::vfs::IoError;
using domain::vfs::RangeSource;
using domain::vfs::Task;
using domain::vfs::VfsError;
using domain::vfs::VfsFile;
using domain::vfs::VfsMetadata;
using domain::vfs::VfsResult;
using domain::vfs::VfsUri;
using platform::runtime::TaskError;

namespace {

constexpr std::string_view kLogTarget = "tolvane_infrastructure::vfs::epub_provider";
constexpr std::uint64_t kEpubCacheWeight = 64ULL * 1024 * 1024;
constexpr std::chrono::seconds kEpubCacheLifetime{1800};

bool is_root(std::string_view inner_path) {
  return inner_path.empty() || inner_path == "/";
}

// Turns a failure of the blocking job itself into an I/O error, so callers see one error type.
// Errors the job returns as its result do not come through here.
VfsError task_failed(const TaskError& failure) {
  return VfsError::io(IoError::other(failure.message));
}

VfsError page_not_found(std::uint64_t number) {
  return VfsError::not_found(fmt::format("Image at index {} not found in EPUB", number));
}

VfsError entry_not_found(std::string_view name) {
  return VfsError::not_found(fmt::format("Entry not found in EPUB: {}", name));
}

// The entry an inner path names: a page by its number, else an entry by its name or file name.
std::expected<const ArchiveEntry*, VfsError> find_entry(const EpubBook& book,
                                                       std::string_view inner_path) {
  // The number is tried first, so an entry whose whole name reads as a number is reached as a
  // page, not by its name.
  if (const std::optional<std::uint64_t> number = parse_whole_page_number(inner_path)) {
    const std::vector<std::string>& pages = *book.pages;
    // Page numbers are 1-based: with three pages, "2" gives `pages[1]`, while "0" and "4" are
    // refused here. Testing for zero before the subtraction below keeps the unsigned index from
    // wrapping.
    if (*number == 0 || *number > pages.size()) return std::unexpected(page_not_found(*number));
    return book.entries->named(pages[*number - 1]);
  }
  const ArchiveEntry* entry = book.entries->named_or_with_file_name(inner_path);
  if (entry == nullptr) return std::unexpected(entry_not_found(inner_path));
  return entry;
}

// What the indexing job hands back from the blocking pool; `ensure_cache` moves both parts into
// the `EpubBook`.
struct OpenedBook {
  std::vector<ArchiveEntry> entries;
  std::uint64_t size = 0;
};

}  // namespace

// Saturates instead of wrapping, since a wrapped weight would make a huge book look cheap to the
// cache. For example, 1,000 entries and 10 MiB in memory weigh 64,000 + 10,485,760 = 10,549,760,
// out of a cache limit of 67,108,864.
std::uint32_t epub_book_weight(const EpubBook& book) noexcept {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  const std::uint64_t entries = book.entries ? book.entries->all().size() : 0;
  // Compares before multiplying: above 67,108,863 entries the product would pass the 32-bit
  // maximum. Both terms of the sum below are capped at that maximum, so adding them cannot
  // overflow 64 bits.
  const std::uint64_t entry_weight = entries > kMax / 64 ? kMax : entries * 64;
  return static_cast<std::uint32_t>(
      std::min(kMax, entry_weight + std::min(kMax, book.memory_bytes)));
}

std::shared_ptr<EpubCache> make_epub_cache(std::function<EpubCache::Clock::time_point()> now) {
  return std::make_shared<EpubCache>(EpubCache::Options{
      .max_weight = kEpubCacheWeight,
      .weigher = epub_book_weight,
      .time_to_live = kEpubCacheLifetime,
      .now = std::move(now),
  });
}

// One lane serves every provider, so the limit of four holds across instances. The static is
// initialized once even when the first calls come concurrently.
platform::runtime::BlockingLane& epub_read_limiter() {
  // Never destroyed: reads may still hold places while static objects are torn down.
  static auto* lane = new platform::runtime::BlockingLane(4);
  return *lane;
}

EpubProvider::EpubProvider(std::shared_ptr<EpubCache> cache,
                           const domain::vfs::VfsRegistry& registry)
    : cache_(std::move(cache)), registry_(registry) {}

std::expected<std::pair<VfsUri, std::string>, VfsError> EpubProvider::parse_uri(
    const VfsUri& uri) {
  // For epub:local:/a.epub!/OEBPS/p1.jpg the first part is the container text, parsed again below
  // as a URI of its own, and the second is OEBPS/p1.jpg.
  std::optional<VfsUri::Split> split = uri.split_epub();
  if (!split) return std::unexpected(VfsError::invalid_uri("Invalid EPUB URI: " + uri.redacted()));
  std::optional<VfsUri> container = VfsUri::parse(split->first);
  if (!container) {
    return std::unexpected(VfsError::invalid_uri(
        "Invalid source URI: " + domain::vfs::redact_uri_credentials(split->first)));
  }
  return std::pair(std::move(*container), std::string(split->second));
}

// The cache is written only as the last step, so an early return leaves nothing half-built behind.
// No lock is held across the awaits, which is why two first uses of a book may both do the work.
Task<VfsResult<EpubBook>> EpubProvider::ensure_cache(VfsUri container) const {
  if (std::optional<EpubBook> hit = cache_->get(container)) co_return std::move(*hit);

  VfsResult<VfsFile> file = co_await registry_.open(container);
  if (!file) co_return std::unexpected(std::move(file.error()));
  // A buffer (a book read out of an archive) is held in memory for as long as the book is, so
  // it counts like a stream read into memory.
  const std::uint64_t buffered =
      std::holds_alternative<VfsFile::Bytes>(file->form()) ? file->known_len().value_or(0) : 0;
  // This call consumes the file, so its form and length have to be read beforehand.
  auto opened = co_await domain::vfs::open_range_source(std::move(*file));
  if (!opened) co_return std::unexpected(std::move(opened.error()));
  EpubBook book;
  book.memory_bytes = opened->memory_bytes + buffered;
  book.source = std::shared_ptr<const RangeSource>(std::move(opened->source));

  // The job owns a share of the source and a redacted copy of the URI text, so it depends on
  // nothing in this coroutine's frame.
  auto parse = [source = book.source, shown = container.redacted()]() -> VfsResult<OpenedBook> {
    auto size = source->len();
    if (!size) return std::unexpected(VfsError::io(std::move(size.error())));
    auto entries = read_central_directory(*source, shown);
    if (!entries) return std::unexpected(std::move(entries.error()));
    return OpenedBook{std::move(*entries), *size};
  };
  auto parsed = co_await platform::runtime::spawn_blocking(std::move(parse));
  // Two layers of failure: the outer one means the job did not complete, the inner one carries the
  // error it returned.
  if (!parsed) co_return std::unexpected(task_failed(parsed.error()));
  if (!*parsed) co_return std::unexpected(std::move(parsed->error()));
  book.size = (*parsed)->size;
  // The entries must be in place before the page list is built, because `build_page_list` borrows
  // them by reference; `book` keeps them alive across that await.
  book.entries = std::make_shared<const EpubEntries>(std::move((*parsed)->entries));
  book.pages = std::make_shared<const std::vector<std::string>>(
      co_await build_page_list(book.source, *book.entries));
  cache_->insert(std::move(container), book);
  co_return book;
}

Task<VfsResult<std::vector<std::uint8_t>>> EpubProvider::read_entry(
    EpubBook book, std::string name, std::optional<std::uint64_t> limit) const {
  const ArchiveEntry* entry = book.entries->named_or_with_file_name(name);
  if (entry == nullptr) co_return std::unexpected(entry_not_found(name));

  // Captures the source's shared pointer and a copy of the entry, because a read that has started
  // can outlast a cancelled caller and the book it held.
  auto read = [source = book.source, entry = *entry, limit] {
    return read_entry_direct(*source, entry, limit, std::nullopt);
  };
  // A cancelled caller stops waiting (and gives its place back) at once; a read already started
  // then runs to its end and its result is dropped.
  auto joined = co_await epub_read_limiter().run(std::move(read));
  if (!joined) co_return std::unexpected(task_failed(joined.error()));
  if (!*joined) {
    log_warn(kLogTarget, "read_entry failed for '{}': {}", name, joined->error().to_string());
    co_return std::unexpected(std::move(joined->error()));
  }
  co_return std::move(**joined);
}

Task<VfsResult<std::vector<std::uint8_t>>> EpubProvider::read_member(
    VfsUri uri, std::optional<std::uint64_t> limit, MissingEntry missing) const {
  auto parsed = parse_uri(uri);
  if (!parsed) co_return std::unexpected(std::move(parsed.error()));
  const std::string& inner = parsed->second;
  // Refused before `ensure_cache`, so opening the root never costs an indexing run.
  if (is_root(inner)) co_return std::unexpected(VfsError::not_a_file(uri.redacted()));
  VfsResult<EpubBook> book = co_await ensure_cache(std::move(parsed->first));
  if (!book) co_return std::unexpected(std::move(book.error()));
  auto entry = find_entry(*book, inner);
  if (!entry) {
    // A page number out of range is not logged even under `Warn`; only a missing name is.
    if (missing == MissingEntry::Warn && !parse_whole_page_number(inner)) {
      log_warn(kLogTarget, "open: entry not found in EPUB: {}", inner);
    }
    co_return std::unexpected(std::move(entry.error()));
  }
  // The entry pointer points into the book's shared entries, which moving the book does not
  // relocate or free. `read_entry` looks the name up again, and since the exact name wins, it
  // finds the first entry with that name.
  co_return co_await read_entry(std::move(*book), (*entry)->name, limit);
}

Task<VfsResult<VfsFile>> EpubProvider::open(VfsUri uri) const {
  auto bytes = co_await read_member(std::move(uri), std::nullopt, MissingEntry::Warn);
  if (!bytes) co_return std::unexpected(std::move(bytes.error()));
  co_return VfsFile::from_vec(std::move(*bytes));
}

// The limit is the only difference from `open` in what is read; `Quiet` keeps a missing name out
// of the log.
Task<VfsResult<std::vector<std::uint8_t>>> EpubProvider::read_header(VfsUri uri,
                                                                     std::size_t max_bytes) const {
  co_return co_await read_member(std::move(uri), max_bytes, MissingEntry::Quiet);
}

Task<VfsResult<VfsMetadata>> EpubProvider::metadata(VfsUri uri) const {
  auto parsed = parse_uri(uri);
  if (!parsed) co_return std::unexpected(std::move(parsed.error()));
  const std::string& inner = parsed->second;
  if (is_root(inner)) {
    // Only success or failure matters here: the book file's own size and time are dropped, and the
    // root is reported as a folder.
    VfsResult<VfsMetadata> file = co_await registry_.metadata(std::move(parsed->first));
    if (!file) co_return std::unexpected(std::move(file.error()));
    co_return VfsMetadata{.size = 0, .modified = std::nullopt, .is_dir = true};
  }
  VfsResult<EpubBook> book = co_await ensure_cache(std::move(parsed->first));
  if (!book) co_return std::unexpected(std::move(book.error()));
  // Follows the same number rule and bounds as `find_entry`, so a number means the same page here
  // as in `open`. The size comes from the central directory, without reading the entry.
  if (const std::optional<std::uint64_t> number = parse_whole_page_number(inner)) {
    const std::vector<std::string>& pages = *book->pages;
    if (*number == 0 || *number > pages.size()) co_return std::unexpected(page_not_found(*number));
    const ArchiveEntry* entry = book->entries->named(pages[*number - 1]);
    co_return VfsMetadata{.size = entry->uncompressed_size, .modified = std::nullopt,
                          .is_dir = false};
  }
  co_return archive_entry_metadata(book->entries->names(), inner);
}

Task<VfsResult<std::vector<VfsUri>>> EpubProvider::list(VfsUri uri) const {
  auto parsed = parse_uri(uri);
  if (!parsed) co_return std::unexpected(std::move(parsed.error()));
  const std::string container = parsed->first.to_string();
  // Passes a copy of the container URI, because the folder branch below still needs it.
  VfsResult<EpubBook> book = co_await ensure_cache(parsed->first);
  if (!book) co_return std::unexpected(std::move(book.error()));
  std::vector<VfsUri> children;
  // The root lists the page list itself, which keeps reading order and includes pages from any
  // folder. Any other path is listed as an archive folder, so a number is not taken as a page
  // here.
  if (is_root(parsed->second)) {
    children.reserve(book->pages->size());
    for (const std::string& page : *book->pages) {
      children.push_back(VfsUri::epub_entry(container, page));
    }
  } else {
    children = list_archive_dir(book->entries->names(), parsed->first, parsed->second,
                                [](std::string_view text, std::string_view inner) {
                                  return VfsUri::epub_entry(text, inner);
                                });
  }
  log_debug(kLogTarget, "listed {} children from {}", children.size(), uri.redacted());
  co_return children;
}

// The key is the book file's own URI, as `ensure_cache` uses it, not an "epub" URI. Operations
// already holding the book finish with their copy; the next use indexes the file again.
Task<void> EpubProvider::invalidate(VfsUri uri) const {
  (void)cache_->remove(uri);
  log_debug(kLogTarget, "Cleared cache for {}", uri.redacted());
  co_return;
}

}  // namespace tolvane::infrastructure::vfs
