#include "infrastructure/vfs/mobi_provider.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <span>
#include <variant>

#include <fmt/format.h>

#include "infrastructure/image/name_helpers.hpp"
#include "infrastructure/vfs/mobi_parser.hpp"
#include "infrastructure/vfs/page_number.hpp"
#include "platform/logging/log.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/runtime/task_set.hpp"

namespace tolvane::infrastructure::vfs {

using namespace tolvane::platform::logging;
using domain::vfs::IoError;
using domain::vfs::RandomAccessSource;
using domain::vfs::VfsError;
using domain::vfs::VfsFile;
using domain::vfs::VfsMetadata;
using domain::vfs::VfsResult;
using domain::vfs::VfsUri;

namespace {

constexpr std::string_view kLogTarget = "tolvane_infrastructure::vfs::mobi_provider";
constexpr std::uint64_t kCacheMaxWeight = 8'388'608;
constexpr auto kCacheTimeToLive = std::chrono::seconds(1800);
constexpr std::uint64_t kBookWeight = 256;
constexpr std::uint64_t kImageWeight = 32;
// Held bytes count one unit per 8, so books read whole share about 64 MiB of the cache.
constexpr std::uint64_t kHeldBytesPerWeight = 8;
constexpr std::size_t kSniffPermits = 8;
constexpr std::uint64_t kSniffBytes = 16;
// Header prefixes tried in turn before the whole file is read.
constexpr std::array<std::uint64_t, 3> kHeaderPrefixes = {8192, 65536, 262144};
// From this minimum reader version on, a book is in the KF8 layout and is read whole.
constexpr std::uint32_t kKf8MinVersion = 6;
constexpr std::string_view kUnknownImageExtension = "bin";

bool is_root(std::string_view inner) {
  return inner.empty() || inner == "/";
}

VfsError metadata_parse_failed(const MobiParseError& error) {
  return VfsError::invalid_uri("MOBI metadata parse failed: " + error.message);
}

// The book over `bytes`, the whole file, from a full parse. The book keeps only these bytes.
VfsResult<MobiBook> book_from_bytes(std::vector<std::uint8_t> bytes) {
  auto headers = parse_mobi_file(bytes);
  if (!headers) {
    return std::unexpected(
        VfsError::invalid_uri("Failed to parse MOBI: " + headers.error().message));
  }
  auto images = std::make_shared<std::vector<MobiImage>>();
  for (const MobiImageRecord& record : mobi_image_records(*headers, bytes)) {
    images->push_back(MobiImage{
        .extension = image::sniff_image_extension(record.bytes).value_or(kUnknownImageExtension),
        .start = record.offset,
        .end = record.offset + record.bytes.size()});
  }
  const std::uint64_t held = bytes.size();
  auto source = VfsFile::from_vec(std::move(bytes)).into_random_access();
  if (!source) return std::unexpected(std::move(source.error()));
  return MobiBook{.source = std::move(*source), .images = std::move(images), .held_bytes = held};
}

struct PrefixHeaders {
  MobiHeaders headers;
  // The whole file, when it had to be read for the headers.
  std::optional<std::vector<std::uint8_t>> whole_file;
};

// The headers from the shortest prefix that holds them, the whole file last.
Task<VfsResult<PrefixHeaders>> read_headers(const RandomAccessSource& source, std::uint64_t size) {
  for (const std::uint64_t prefix : kHeaderPrefixes) {
    if (prefix > size) break;
    auto head = co_await source.read_range(0, prefix);
    if (!head) co_return std::unexpected(std::move(head.error()));
    auto headers = parse_mobi_headers(*head);
    if (headers) co_return PrefixHeaders{std::move(*headers), std::nullopt};
    if (!headers.error().is_unexpected_end()) {
      co_return std::unexpected(metadata_parse_failed(headers.error()));
    }
  }
  auto whole = co_await source.read_range(0, size);
  if (!whole) co_return std::unexpected(std::move(whole.error()));
  auto headers = parse_mobi_headers(*whole);
  if (!headers) co_return std::unexpected(metadata_parse_failed(headers.error()));
  co_return PrefixHeaders{std::move(*headers), std::move(*whole)};
}

// The images among the records from the first image index on, each sniffed by a task of its
// own; the first failure cancels the rest.
Task<VfsResult<std::vector<MobiImage>>> sniff_images(std::shared_ptr<RandomAccessSource> source,
                                                     const MobiHeaders& headers,
                                                     std::uint64_t size) {
  const std::vector<std::uint32_t>& offsets = headers.record_offsets;
  std::vector<SniffedRecord> sniffed;
  if (headers.first_image_index < offsets.size()) {
    platform::runtime::Runtime* runtime = platform::runtime::Runtime::current();
    if (runtime == nullptr) {
      co_return std::unexpected(VfsError::io(IoError::other("MOBI load outside a runtime")));
    }
    platform::runtime::TaskSet<VfsResult<SniffedRecord>> sniffs(*runtime);
    for (std::uint64_t i = headers.first_image_index; i < offsets.size(); ++i) {
      sniffs.spawn(sniff_record(source, i, offsets[i], size, sniffs.stop_token()));
    }
    sniffed.reserve(sniffs.size());
    while (auto finished = co_await sniffs.join_next()) {
      if (!*finished) {
        co_return std::unexpected(VfsError::io(IoError::other(finished->error().message)));
      }
      if (!**finished) co_return std::unexpected(std::move((*finished)->error()));
      sniffed.push_back(***finished);
    }
  }
  std::sort(sniffed.begin(), sniffed.end(),
            [](const SniffedRecord& a, const SniffedRecord& b) { return a.index < b.index; });
  std::vector<MobiImage> images;
  for (const SniffedRecord& record : sniffed) {
    if (!record.extension) continue;
    const std::uint64_t end = record.index + 1 < offsets.size() ? offsets[record.index + 1] : size;
    images.push_back({*record.extension, offsets[record.index], end});
  }
  co_return images;
}

}  // namespace

std::uint32_t mobi_book_weight(const MobiBook& book) noexcept {
  const std::uint64_t images = book.images ? book.images->size() : 0;
  const std::uint64_t weight =
      kBookWeight + kImageWeight * images + book.held_bytes / kHeldBytesPerWeight;
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(weight, std::numeric_limits<std::uint32_t>::max()));
}

std::shared_ptr<MobiCache> make_mobi_cache() {
  return std::make_shared<MobiCache>(MobiCache::Options{
      .max_weight = kCacheMaxWeight,
      .weigher =
          [](const std::shared_ptr<const MobiBook>& book) { return mobi_book_weight(*book); },
      .time_to_live = kCacheTimeToLive,
  });
}

platform::runtime::AsyncSemaphore& sniff_limiter() {
  // Never destroyed: sniffs of detached loads may still release permits at exit.
  static auto* limiter = new platform::runtime::AsyncSemaphore(kSniffPermits);
  return *limiter;
}

std::optional<std::uint64_t> parse_image_number(std::string_view name) {
  return parse_page_number(name);
}

Task<VfsResult<SniffedRecord>> sniff_record(std::shared_ptr<RandomAccessSource> source,
                                            std::uint64_t index, std::uint64_t start,
                                            std::uint64_t end, std::stop_token stop) {
  const platform::runtime::SemaphorePermit permit = co_await sniff_limiter().acquire();
  // The load failed meanwhile: its cancel may still be on the way, so read nothing more.
  if (stop.stop_requested()) {
    co_return std::unexpected(VfsError::io(IoError::other("task cancelled")));
  }
  auto head = co_await source->read_range(start, std::min(end, start + kSniffBytes));
  if (!head) co_return std::unexpected(std::move(head.error()));
  co_return SniffedRecord{index, image::sniff_image_extension(*head)};
}

Task<VfsResult<MobiBook>> parse_whole_book(VfsFile file) {
  auto bytes = co_await VfsFile::read_all(std::move(file));
  if (!bytes) co_return std::unexpected(VfsError::io(std::move(bytes.error())));
  co_return book_from_bytes(std::move(*bytes));
}

std::expected<std::pair<VfsUri, std::string>, VfsError> MobiProvider::parse_uri(const VfsUri& uri) {
  std::optional<VfsUri::Split> split = uri.split_mobi();
  if (!split) return std::unexpected(VfsError::invalid_uri("Invalid MOBI URI: " + uri.redacted()));
  std::optional<VfsUri> container = VfsUri::parse(split->first);
  if (!container) {
    return std::unexpected(VfsError::invalid_uri(
        "Invalid source URI: " + domain::vfs::redact_uri_credentials(split->first)));
  }
  return std::pair(std::move(*container), std::string(split->second));
}

Task<VfsResult<std::shared_ptr<const MobiBook>>> MobiProvider::ensure_cache(
    VfsUri container) const {
  if (auto cached = cache_->get(container)) co_return std::move(*cached);
  auto loaded = co_await load(container);
  if (!loaded) co_return std::unexpected(std::move(loaded.error()));
  auto book = std::make_shared<const MobiBook>(std::move(*loaded));
  cache_->insert(std::move(container), book);
  co_return book;
}

Task<VfsResult<MobiBook>> MobiProvider::load(const VfsUri& container) const {
  auto provider = registry_.get_provider(container.scheme);
  if (!provider) co_return std::unexpected(std::move(provider.error()));
  auto file = co_await (*provider)->open(container);
  if (!file) co_return std::unexpected(std::move(file.error()));
  if (std::holds_alternative<VfsFile::Stream>(file->form())) {
    log_debug(kLogTarget, "Stream source, materializing {}", container.redacted());
    co_return co_await parse_whole_book(std::move(*file));
  }
  auto source = std::move(*file).into_random_access();
  if (!source) co_return std::unexpected(std::move(source.error()));
  auto size = co_await (*source)->size();
  if (!size) co_return std::unexpected(std::move(size.error()));
  auto headers = co_await read_headers(**source, *size);
  if (!headers) co_return std::unexpected(std::move(headers.error()));

  if (headers->headers.min_version >= kKf8MinVersion) {
    log_debug(kLogTarget, "KF8 detected, falling back to full parse for {}", container.redacted());
    if (!headers->whole_file) {
      auto whole = co_await (*source)->read_range(0, *size);
      if (!whole) co_return std::unexpected(std::move(whole.error()));
      headers->whole_file = std::move(*whole);
    }
    co_return book_from_bytes(std::move(*headers->whole_file));
  }
  auto images = co_await sniff_images(*source, headers->headers, *size);
  if (!images) co_return std::unexpected(std::move(images.error()));
  co_return MobiBook{.source = std::move(*source),
                     .images = std::make_shared<const std::vector<MobiImage>>(std::move(*images)),
                     .held_bytes = 0};
}

struct MobiProvider::Page {
  std::shared_ptr<const MobiBook> book;
  MobiImage image;
};

namespace {

// The image `inner` names in `book`: NotFound for a name that is no page number, or a number
// the book does not have.
VfsResult<MobiImage> image_in_book(const MobiBook& book, std::string_view inner) {
  std::optional<std::uint64_t> number = parse_image_number(inner);
  if (!number) {
    return std::unexpected(VfsError::not_found("Invalid MOBI entry: " + std::string(inner)));
  }
  const std::vector<MobiImage>& images = *book.images;
  if (*number == 0 || *number > images.size()) {
    return std::unexpected(
        VfsError::not_found(fmt::format("Image at index {} not found in MOBI", *number)));
  }
  return images[*number - 1];
}

}  // namespace

std::optional<VfsResult<MobiProvider::Page>> MobiProvider::cached_page(const VfsUri& uri) const {
  // The book file's URI borrowed from the page's: a hit copies nothing. A URI this cannot take
  // is refused, or copied, by `load_page`.
  const std::optional<VfsUri::Split> split = uri.split_mobi();
  if (!split) return std::nullopt;
  const std::optional<domain::vfs::VfsUriView> container = VfsUri::parse_borrowed(split->first);
  if (!container) return std::nullopt;
  if (is_root(split->second)) return std::unexpected(VfsError::not_a_file(uri.redacted()));
  std::optional<std::shared_ptr<const MobiBook>> book = cache_->get(*container);
  if (!book) return std::nullopt;
  auto image = image_in_book(**book, split->second);
  if (!image) return std::unexpected(std::move(image.error()));
  return Page{std::move(*book), *image};
}

Task<VfsResult<MobiProvider::Page>> MobiProvider::load_page(const VfsUri& uri) const {
  auto parsed = parse_uri(uri);
  if (!parsed) co_return std::unexpected(std::move(parsed.error()));
  if (is_root(parsed->second)) co_return std::unexpected(VfsError::not_a_file(uri.redacted()));
  auto book = co_await ensure_cache(std::move(parsed->first));
  if (!book) co_return std::unexpected(std::move(book.error()));
  auto image = image_in_book(**book, parsed->second);
  if (!image) co_return std::unexpected(std::move(image.error()));
  co_return Page{std::move(*book), *image};
}

Task<VfsResult<std::vector<VfsUri>>> MobiProvider::list(VfsUri uri) const {
  auto parsed = parse_uri(uri);
  if (!parsed) co_return std::unexpected(std::move(parsed.error()));
  const std::string container = parsed->first.to_string();
  const std::string redacted = parsed->first.redacted();
  auto book = co_await ensure_cache(std::move(parsed->first));
  if (!book) co_return std::unexpected(std::move(book.error()));
  const std::string& inner = parsed->second;
  if (!is_root(inner)) {
    // A page is a leaf, whether or not the book has it.
    if (parse_image_number(inner)) co_return std::vector<VfsUri>{};
    co_return std::unexpected(VfsError::not_found("Entry not found in MOBI: " + inner));
  }
  const std::vector<MobiImage>& images = *(*book)->images;
  std::vector<VfsUri> pages;
  pages.reserve(images.size());
  for (std::size_t i = 0; i < images.size(); ++i) {
    pages.push_back(
        VfsUri::mobi_entry(container, fmt::format("{}.{}", i + 1, images[i].extension)));
  }
  log_debug(kLogTarget, "Listed {} images from {}", pages.size(), redacted);
  co_return pages;
}

Task<VfsResult<VfsMetadata>> MobiProvider::metadata(VfsUri uri) const {
  auto parsed = parse_uri(uri);
  if (!parsed) co_return std::unexpected(std::move(parsed.error()));
  if (is_root(parsed->second)) {
    VfsResult<VfsMetadata> file = co_await registry_.metadata(std::move(parsed->first));
    if (!file) co_return std::unexpected(std::move(file.error()));
    co_return VfsMetadata{.size = 0, .modified = std::nullopt, .is_dir = true};
  }
  std::optional<VfsResult<Page>> page = cached_page(uri);
  if (!page) page = co_await load_page(uri);
  if (!*page) co_return std::unexpected(std::move(page->error()));
  const MobiImage& image = (*page)->image;
  co_return VfsMetadata{.size = image.end - image.start, .modified = std::nullopt, .is_dir = false};
}

Task<VfsResult<VfsFile>> MobiProvider::open(VfsUri uri) const {
  std::optional<VfsResult<Page>> page = cached_page(uri);
  if (!page) page = co_await load_page(uri);
  if (!*page) co_return std::unexpected(std::move(page->error()));
  const MobiImage& image = (*page)->image;
  const RandomAccessSource& source = *(*page)->book->source;
  auto bytes = source.read_range_now(image.start, image.end);
  if (!bytes) bytes = co_await source.read_range(image.start, image.end);
  if (!*bytes) co_return std::unexpected(std::move(bytes->error()));
  co_return VfsFile::from_vec(std::move(**bytes));
}

Task<VfsResult<std::vector<std::uint8_t>>> MobiProvider::read_header(VfsUri uri,
                                                                     std::size_t max_bytes) const {
  std::optional<VfsResult<Page>> page = cached_page(uri);
  if (!page) page = co_await load_page(uri);
  if (!*page) co_return std::unexpected(std::move(page->error()));
  const MobiImage& image = (*page)->image;
  const std::uint64_t end =
      image.start + std::min<std::uint64_t>(image.end - image.start, max_bytes);
  const RandomAccessSource& source = *(*page)->book->source;
  if (auto now = source.read_range_now(image.start, end)) co_return std::move(*now);
  co_return co_await source.read_range(image.start, end);
}

Task<void> MobiProvider::invalidate(VfsUri uri) const {
  cache_->remove(uri);
  log_debug(kLogTarget, "Cleared cache for {}", uri.redacted());
  co_return;
}

}  // namespace tolvane::infrastructure::vfs
