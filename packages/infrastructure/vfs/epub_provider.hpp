#pragma once

// `EpubProvider`: the provider of the scheme "epub". An EPUB book file, wherever the registry can
// open it (a local file, a file on a share, a member of an archive), reads as a folder of its
// page images in reading order. The root is the book file's URI text and "!/"
// (epub:local:/a.epub!/); a page is named by its entry path (epub:local:/a.epub!/OEBPS/p1.jpg),
// by its 1-based number ("3", "+3") or by its file name alone ("p1.jpg"). Containers nest: the
// path splits at its last "!/".
//
// A book is indexed once (central directory and page list, see `build_page_list`) and kept as an
// `EpubBook` in the provider's cache, keyed by the book file's URI, for 1800 s after insertion.
// Concurrent first uses of one book each index it; the last insert wins. Failures are never
// cached. Entry reads run on the blocking pool, at most four at once in the whole process
// (`epub_read_limiter`), always without passwords: an encrypted entry is PasswordRequired with
// an empty path and the password resolver is never asked.
//
// Names: a name is looked up as an entry named exactly so first, then as the first entry whose
// file name it is. Log lines and error texts show URIs redacted. Thread-safe; the asynchronous
// operations run in tasks of a runtime.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "domain/vfs/range_source.hpp"
#include "domain/vfs/vfs_cache.hpp"
#include "domain/vfs/vfs_provider.hpp"
#include "domain/vfs/vfs_registry.hpp"
#include "infrastructure/vfs/epub_package.hpp"
#include "platform/runtime/blocking_lane.hpp"

namespace tolvane::infrastructure::vfs {

// The cached index of one EPUB file; copies share its parts, which never change.
struct EpubBook {
  // The book file's bytes.
  std::shared_ptr<const domain::vfs::RangeSource> source;
  // Its central directory, in directory order.
  std::shared_ptr<const EpubEntries> entries;
  // The page entry names, in reading order.
  std::shared_ptr<const std::vector<std::string>> pages;
  // The book file's size in bytes.
  std::uint64_t size = 0;
  // Book bytes held in memory for `source`: the length of a file that came as a stream or as a
  // byte buffer (a book inside an archive); 0 for a memory map or a remote source.
  std::uint64_t memory_bytes = 0;
};

using EpubCache = domain::vfs::VfsCache<EpubBook>;

// 64 per entry plus the bytes held in memory, at most 4,294,967,295.
[[nodiscard]] std::uint32_t epub_book_weight(const EpubBook& book) noexcept;

// The EPUB cache of the program: 64 MiB of weight, books expiring 1800 s after insertion.
// `now` replaces the monotonic clock (for tests).
[[nodiscard]] std::shared_ptr<EpubCache> make_epub_cache(
    std::function<EpubCache::Clock::time_point()> now = {});

// The process-wide limit of 4 EPUB entry reads running at a time, each holding one of its places;
// made at first use, never destroyed.
[[nodiscard]] platform::runtime::BlockingLane& epub_read_limiter();

class EpubProvider final : public domain::vfs::VfsProvider {
 public:
  // `registry` opens book files; it must outlive the provider (the registry that holds the
  // provider does).
  EpubProvider(std::shared_ptr<EpubCache> cache, const domain::vfs::VfsRegistry& registry);

  // The book file's URI and the inner path of an "epub" URI. InvalidUri "Invalid EPUB URI: {}"
  // (the URI redacted) without the scheme "epub" and a "!/", "Invalid source URI: {}" (the
  // container text without credentials) when the container does not parse.
  [[nodiscard]] static std::expected<std::pair<domain::vfs::VfsUri, std::string>,
                                     domain::vfs::VfsError>
  parse_uri(const domain::vfs::VfsUri& uri);

  // "epub".
  [[nodiscard]] std::string_view scheme() const override { return "epub"; }

  // The root lists one URI per page, in page order; a folder inside the book its children as
  // "epub" member URIs (hidden and "__MACOSX" paths left out). Indexes the book either way.
  [[nodiscard]] domain::vfs::Task<domain::vfs::VfsResult<std::vector<domain::vfs::VfsUri>>> list(
      domain::vfs::VfsUri uri) const override;

  // True: the listing is the reading order.
  [[nodiscard]] bool preserves_order() const override { return true; }

  // The root is a folder of size 0 while the book file's metadata can be read (its error
  // otherwise), without indexing the book. A page number gives that page's uncompressed size
  // ("Image at index {} not found in EPUB" out of range); any other path the archive's own
  // metadata of an entry or folder named exactly so.
  [[nodiscard]] domain::vfs::Task<domain::vfs::VfsResult<domain::vfs::VfsMetadata>> metadata(
      domain::vfs::VfsUri uri) const override;

  // The whole entry as a byte buffer. The root is NotAFile; a name no entry has is NotFound
  // "Entry not found in EPUB: {}", after a warning.
  [[nodiscard]] domain::vfs::Task<domain::vfs::VfsResult<domain::vfs::VfsFile>> open(
      domain::vfs::VfsUri uri) const override;

  // At most `max_bytes` leading bytes of the entry; errors as `open`, without the warning.
  [[nodiscard]] domain::vfs::Task<domain::vfs::VfsResult<std::vector<std::uint8_t>>> read_header(
      domain::vfs::VfsUri uri, std::size_t max_bytes) const override;

  // Drops the book cached under the book file's URI `uri` (cached or not) and logs that it did.
  [[nodiscard]] domain::vfs::Task<void> invalidate(domain::vfs::VfsUri uri) const override;

  // The scheme is exactly "epub".
  [[nodiscard]] bool can_handle(const domain::vfs::VfsUri& uri) const override {
    return uri.scheme == "epub";
  }

  // The book of the file `container`: from the cache, or opened through the registry, indexed
  // and inserted. Errors of the open, of the byte source and of the central directory come back
  // unchanged and leave the cache as it was; nothing after the central directory fails.
  [[nodiscard]] domain::vfs::Task<domain::vfs::VfsResult<EpubBook>> ensure_cache(
      domain::vfs::VfsUri container) const;

  // The bytes of the entry `name` (named so, else by file name), whole or at most `limit`;
  // NotFound "Entry not found in EPUB: {}" without one. Holds a place of `epub_read_limiter`
  // while it reads; a caller that is cancelled gives it back at once. A failed read is logged.
  [[nodiscard]] domain::vfs::Task<domain::vfs::VfsResult<std::vector<std::uint8_t>>> read_entry(
      EpubBook book, std::string name, std::optional<std::uint64_t> limit) const;

 private:
  // Whether a name that no entry has is logged.
  enum class MissingEntry : std::uint8_t { Warn, Quiet };

  [[nodiscard]] domain::vfs::Task<domain::vfs::VfsResult<std::vector<std::uint8_t>>> read_member(
      domain::vfs::VfsUri uri, std::optional<std::uint64_t> limit, MissingEntry missing) const;

  std::shared_ptr<EpubCache> cache_;
  const domain::vfs::VfsRegistry& registry_;
};

}  // namespace tolvane::infrastructure::vfs
