#pragma once

// `ZipNameIndex`: an archive's entries with their names indexed once, when the archive's index
// is built, so that a lookup or a folder listing costs the same in a 70,000-entry archive as in
// a ten-entry one.
//
// Paths: an entry's path is its name with every '\' read as '/' (some Windows tools store
// "Comic\001.jpg"), so such an archive lists and finds its entries as its '/' twin does, and a
// path may be asked for with either separator. Listings show an entry under its listed path, its
// path without empty components ("/test.txt" as "test.txt", "a//b.jpg" as "a/b.jpg"), which
// finds it as its path does. A path of an entry comes before a listed path of another, so every
// entry stays reachable by its own name. The stored name stays the entry's name for reading and
// in messages.
//
// Immutable once built; any number of threads may use it at once.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "infrastructure/vfs/archive_entry.hpp"

namespace tolvane::infrastructure::vfs {

// `name` with '\' as '/'.
[[nodiscard]] std::string zip_entry_path(std::string_view name);

// The path of `name` without empty components, a trailing '/' kept.
[[nodiscard]] std::string zip_listed_path(std::string_view name);

class ZipNameIndex {
 public:
  explicit ZipNameIndex(std::vector<ArchiveEntry> entries);

  // Every central-directory record, in directory order.
  [[nodiscard]] const std::vector<ArchiveEntry>& entries() const noexcept { return entries_; }

  // The first entry (in directory order) whose path is exactly `path`'s, else the first whose
  // listed path is; none without one.
  [[nodiscard]] const ArchiveEntry* find(std::string_view path) const;

  // The first entry whose path is `path` or `path` followed by '/', whichever comes first.
  [[nodiscard]] const ArchiveEntry* find_file_or_folder(std::string_view path) const;

  // Whether some entry's listed path lies under `path` ("a" for "a/1.jpg").
  [[nodiscard]] bool is_implied_folder(std::string_view path) const;

  // The direct children's paths under the folder prefix `prefix` ("" for the top level, else a
  // path ending in '/'), in order of first appearance, each once, without a trailing '/'.
  // Entries with a component that begins with '.' or is "__MACOSX" are left out.
  [[nodiscard]] const std::vector<std::string>& children(std::string_view prefix) const;

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept {
      return std::hash<std::string_view>{}(text);
    }
  };
  template <class V>
  using Map = std::unordered_map<std::string, V, Hash, std::equal_to<>>;

  std::vector<ArchiveEntry> entries_;
  // Path -> position of its first entry.
  Map<std::size_t> first_by_path_;
  // Listed path -> position of its first entry, for the entries whose listed path is not their
  // path.
  Map<std::size_t> first_by_listed_path_;
  // Paths of folders that some entry lies under, without the trailing '/'.
  std::unordered_set<std::string, Hash, std::equal_to<>> folders_;
  // Folder prefix -> its children's paths.
  Map<std::vector<std::string>> children_;
};

}  // namespace tolvane::infrastructure::vfs
