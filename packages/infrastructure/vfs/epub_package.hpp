#pragma once

// The package documents of an EPUB book, read to find its pages: the container document
// ("META-INF/container.xml") names the package document, whose manifest and spine give the
// reading order of the book's content documents, whose <img> and SVG <image> elements name its
// page images. `build_page_list` puts the book's pages together from these.
//
// Nothing here fails: a missing, unreadable or ill-formed document only reduces what is taken
// from the spine, and every visible image entry of the archive still becomes a page. References
// only ever name entries of the book's own archive; ".." above its root stops there. Documents
// are parsed by pugixml without DTD or entity expansion; a document that breaks off keeps what
// was read before the break, in document order. Every document's bytes are read as UTF-8, each
// ill-formed sequence becoming U+FFFD.
//
// The name tests and parsers are pure and may be called from any thread. `read_named_entry` hands
// its read to the runtime's blocking pool; `build_page_list` reads and parses in one job there,
// one read after another.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "domain/vfs/range_source.hpp"
#include "infrastructure/vfs/archive_entry.hpp"
#include "infrastructure/vfs/zip_name_index.hpp"
#include "platform/runtime/task.hpp"

namespace tolvane::infrastructure::vfs {

// Bytes read of the container and the package document, and of each content document.
inline constexpr std::size_t kEpubPackageReadLimit = 4 * 1024 * 1024;
inline constexpr std::size_t kEpubContentReadLimit = 64 * 1024;

// An archive's entries with their names indexed (see `ZipNameIndex`) and their first positions
// by file name (the text after the last '/'), so that lookups do not scan the archive. Immutable
// once built.
class EpubEntries {
 public:
  explicit EpubEntries(std::vector<ArchiveEntry> entries);
  // The positions view the entries' names: a copy would view another's.
  EpubEntries(const EpubEntries&) = delete;
  EpubEntries& operator=(const EpubEntries&) = delete;

  // Every central-directory record, in directory order.
  [[nodiscard]] const std::vector<ArchiveEntry>& all() const noexcept { return names_.entries(); }
  [[nodiscard]] const ZipNameIndex& names() const noexcept { return names_; }

  // The first entry named exactly `name`; none without one.
  [[nodiscard]] const ArchiveEntry* named(std::string_view name) const {
    return names_.find(name);
  }

  // The first entry named exactly `name`, else the first whose file name is `name`.
  [[nodiscard]] const ArchiveEntry* named_or_with_file_name(std::string_view name) const;

 private:
  ZipNameIndex names_;
  std::unordered_map<std::string_view, std::size_t> by_file_name_;  // views into names_
};

struct PackageDocument {
  // The package document's path up to its last '/' (empty at the archive's root).
  std::string base_dir;
  // The itemrefs' idrefs in document order, repeats kept.
  std::vector<std::string> spine;
  // The cover image's href as the manifest writes it.
  std::optional<std::string> cover_href;
  // Item id -> href; a later item with the same id replaces an earlier one.
  std::map<std::string, std::string, std::less<>> manifest;
};

// The first `limit` bytes of the entry named exactly `name`, read on the blocking pool without
// passwords; none when there is no such entry or it cannot be read (damaged, encrypted).
[[nodiscard]] platform::runtime::Task<std::optional<std::vector<std::uint8_t>>> read_named_entry(
    std::shared_ptr<const domain::vfs::RangeSource> source, const EpubEntries& entries,
    std::string name, std::size_t limit);

// The first rootfile's full-path, through `normalize_path`; none without one.
[[nodiscard]] std::optional<std::string> find_rootfile(std::string_view container);

// The manifest, spine and cover of the package document `text` found at `path`.
[[nodiscard]] PackageDocument parse_package_document(std::string_view text, std::string_view path);

// `path` split at '/', empty and "." segments dropped, ".." removing the last segment kept (or
// nothing), joined with '/': never a leading '/' or "..".
[[nodiscard]] std::string normalize_path(std::string_view path);

// The entry path an href of the package document names: percent-decoded, leading '/' removed,
// under `base_dir` when an entry is named so, else from the root when an entry is named so, else
// under `base_dir` (which then names no entry).
[[nodiscard]] std::string resolve_href(const EpubEntries& entries, std::string_view base_dir,
                                       std::string_view href);

// The image references of a content document at `path`, in document order: the src, href and
// xlink:href of <img> and <image> elements (names compared whole), data: and http(s): ones
// skipped, each cut at '#', relative ones put under the document's folder, normalized; not
// percent-decoded.
[[nodiscard]] std::vector<std::string> extract_image_refs(std::string_view text,
                                                          std::string_view path);

// The extension is htm, html or xhtml, in any letter case.
[[nodiscard]] bool is_html_document(std::string_view name);
// An image by its extension (jpg, jpeg, png, gif, bmp, tif, tiff, webp, bin; any letter case),
// or anything inside a folder whose name ends in ".image"; never "mimetype".
[[nodiscard]] bool is_image_entry(std::string_view name);
// An image with no path segment that begins with '.' or is "__MACOSX".
[[nodiscard]] bool is_visible_image_entry(std::string_view name);

// The book's pages: its cover first (unless the spine shows it), the images of its spine in
// reading order, then every other visible image of the archive in natural order; each entry
// name once.
[[nodiscard]] platform::runtime::Task<std::vector<std::string>> build_page_list(
    std::shared_ptr<const domain::vfs::RangeSource> source, const EpubEntries& entries);

}  // namespace tolvane::infrastructure::vfs
