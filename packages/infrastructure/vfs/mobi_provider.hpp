#pragma once

// `MobiProvider`: the provider of the scheme "mobi". A MOBI or AZW3 book, wherever the registry
// can open it (a local file, a file on a share, a member of an archive), reads as a folder of
// its page images in record order: the root is the book file's URI text and "!/"
// (mobi:local:/a.mobi!/), a page its 1-based number and the image's extension
// (mobi:local:/a.mobi!/2.png); "2", "02.jpg" and "+2.bin" name the same page. Containers nest:
// the path splits at its last "!/".
//
// A book is loaded once into the provider's cache (`MobiBook`: the image records' byte ranges
// and the source to read them from), keyed by the book file's own URI. A file that allows random
// access is read only as far as its headers and 16 bytes of each candidate record, at most 8
// such reads in flight in the whole process; a stream, and a book whose minimum reader version
// is 6 or more (KF8, joint files), is read whole and kept in memory. Page bytes are read on
// demand. Failures are never cached; concurrent loads of one book are not merged.
//
// Every operation is an independent task on the shared runtime; the provider takes no lock of
// its own. Log lines show URIs redacted.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "domain/vfs/random_access_source.hpp"
#include "domain/vfs/vfs_cache.hpp"
#include "domain/vfs/vfs_provider.hpp"
#include "domain/vfs/vfs_registry.hpp"
#include "platform/runtime/semaphore.hpp"
#include "platform/runtime/task.hpp"

namespace tolvane::infrastructure::vfs {

using platform::runtime::Task;

// One page image: a record of the book file.
struct MobiImage {
  // "jpg", "png", "gif", "webp", "bmp", or "bin" for a record of the full-parse path whose
  // first bytes show no known image.
  std::string_view extension;
  // The record's bytes in the book's source: [start, end).
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};

// A loaded book; immutable, shared by every caller.
struct MobiBook {
  std::shared_ptr<domain::vfs::RandomAccessSource> source;
  std::shared_ptr<const std::vector<MobiImage>> images;
  // Bytes of the book held in memory by `source`: the file's size when it was read whole, 0
  // when the source reads the opened file itself.
  std::uint64_t held_bytes = 0;
};

using MobiCache = domain::vfs::VfsCache<std::shared_ptr<const MobiBook>>;

// 256 + 32 per image + the bytes held in memory / 8, at most 4,294,967,295.
[[nodiscard]] std::uint32_t mobi_book_weight(const MobiBook& book) noexcept;

// The MOBI cache of the program: 8,388,608 units of weight, entries expiring 1800 s after
// insertion.
[[nodiscard]] std::shared_ptr<MobiCache> make_mobi_cache();

// The process-wide semaphore of 8 permits that every record sniff holds while it reads; made
// at first use, never destroyed.
[[nodiscard]] platform::runtime::AsyncSemaphore& sniff_limiter();

// The page number of an entry name: the whole name, or the part before its last ".", read as
// an optional "+" and ASCII digits that fit 64 bits.
[[nodiscard]] std::optional<std::uint64_t> parse_image_number(std::string_view name);

// A record index and the image extension its first bytes show, if any.
struct SniffedRecord {
  std::uint64_t index = 0;
  std::optional<std::string_view> extension;
};

// Reads bytes [start, min(end, start + 16)) of `source` under a permit of `sniff_limiter` and
// names the image they begin. The source's failure comes back unchanged. Once `stop` is
// requested (the load failed), a sniff that gets its permit reads nothing.
[[nodiscard]] Task<domain::vfs::VfsResult<SniffedRecord>> sniff_record(
    std::shared_ptr<domain::vfs::RandomAccessSource> source, std::uint64_t index,
    std::uint64_t start, std::uint64_t end, std::stop_token stop = {});

// Reads the whole opened file and lists every image record of a full parse. A read failure is
// Io, a parse failure InvalidUri "Failed to parse MOBI: {}".
[[nodiscard]] Task<domain::vfs::VfsResult<MobiBook>> parse_whole_book(domain::vfs::VfsFile file);

class MobiProvider final : public domain::vfs::VfsProvider {
 public:
  // `registry` opens book files (it must outlive the provider; the registry that holds the
  // provider does).
  MobiProvider(std::shared_ptr<MobiCache> cache, const domain::vfs::VfsRegistry& registry)
      : cache_(std::move(cache)), registry_(registry) {}

  // The container URI and the inner path of a "mobi" URI. InvalidUri "Invalid MOBI URI: {}" (the
  // URI redacted) without "mobi" and "!/", "Invalid source URI: {}" (the container text without
  // credentials) when the container does not parse.
  [[nodiscard]] static std::expected<std::pair<domain::vfs::VfsUri, std::string>,
                                     domain::vfs::VfsError>
  parse_uri(const domain::vfs::VfsUri& uri);

  [[nodiscard]] std::string_view scheme() const override { return "mobi"; }
  // The pages of a book root; a page number below it lists as empty.
  [[nodiscard]] Task<domain::vfs::VfsResult<std::vector<domain::vfs::VfsUri>>> list(
      domain::vfs::VfsUri uri) const override;
  [[nodiscard]] bool preserves_order() const override { return true; }
  // The root is a folder of size 0 once the book file's own metadata answers (the book is not
  // loaded); a page has its record's size.
  [[nodiscard]] Task<domain::vfs::VfsResult<domain::vfs::VfsMetadata>> metadata(
      domain::vfs::VfsUri uri) const override;
  // A page's bytes as a byte buffer; the root is NotAFile.
  [[nodiscard]] Task<domain::vfs::VfsResult<domain::vfs::VfsFile>> open(
      domain::vfs::VfsUri uri) const override;
  // At most `max_bytes` leading bytes of a page, read alone; the root is NotAFile.
  [[nodiscard]] Task<domain::vfs::VfsResult<std::vector<std::uint8_t>>> read_header(
      domain::vfs::VfsUri uri, std::size_t max_bytes) const override;
  // Drops the book whose file URI is `uri` (not its "mobi" root), cached or not.
  [[nodiscard]] Task<void> invalidate(domain::vfs::VfsUri uri) const override;
  [[nodiscard]] bool can_handle(const domain::vfs::VfsUri& uri) const override {
    return uri.scheme == "mobi";
  }

  // The book of the file `container`: from the cache, or loaded and inserted.
  [[nodiscard]] Task<domain::vfs::VfsResult<std::shared_ptr<const MobiBook>>> ensure_cache(
      domain::vfs::VfsUri container) const;

 private:
  struct Page;
  // The page a page's URI names, or its refusal, when its book is cached; none when `load_page`
  // has to answer. A cached book answers without a task of its own.
  [[nodiscard]] std::optional<domain::vfs::VfsResult<Page>> cached_page(
      const domain::vfs::VfsUri& uri) const;
  // The page a page's URI names, its book loaded when it is not cached.
  [[nodiscard]] Task<domain::vfs::VfsResult<Page>> load_page(const domain::vfs::VfsUri& uri) const;
  [[nodiscard]] Task<domain::vfs::VfsResult<MobiBook>> load(
      const domain::vfs::VfsUri& container) const;

  std::shared_ptr<MobiCache> cache_;
  const domain::vfs::VfsRegistry& registry_;
};

}  // namespace tolvane::infrastructure::vfs
