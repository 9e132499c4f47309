/*
 * Normalises an archive's entry names and indexes them in hash tables, so that lookups and folder
 * listings need no scan. The constructor fills the tables in one pass over the entries, and the
 * queries only read them. The path tables hold positions in `entries_` and `find` returns pointers
 * into it, so that vector must stay unchanged for the life of the index.
 */
#include "infrastructure/vfs/zip_name_index.hpp"

#include <algorithm>
#include <utility>

namespace tolvane::infrastructure::vfs {
namespace {

bool is_hidden_component(std::string_view part) {
  return !part.empty() && (part.front() == '.' || part == "__MACOSX");
}

bool has_hidden_component(std::string_view path) {
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    if (is_hidden_component(path.substr(start, slash - start))) return true;
    if (slash == std::string_view::npos) return false;
    start = slash + 1;
  }
}

}  // namespace

std::string zip_entry_path(std::string_view name) {
  std::string path(name);
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

std::string zip_listed_path(std::string_view name) {
  const std::string path = zip_entry_path(name);
  std::string listed;
  listed.reserve(path.size());
  std::size_t start = 0;
  // The `<=` gives an empty name, or the end of a trailing '/', one last turn that appends
  // nothing. "/a//b/" collects "a", then "a/b", and gets its final '/' back below; "//" stays
  // empty.
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    if (slash > start) {
      if (!listed.empty()) listed += '/';
      listed.append(path, start, slash - start);
    }
    start = slash + 1;
  }
  if (!listed.empty() && path.ends_with('/')) listed += '/';
  return listed;
}

ZipNameIndex::ZipNameIndex(std::vector<ArchiveEntry> entries) : entries_(std::move(entries)) {
  first_by_path_.reserve(entries_.size());
  // Children already listed per folder prefix, to keep each once.
  Map<std::unordered_set<std::string, Hash, std::equal_to<>>> listed;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    first_by_path_.try_emplace(zip_entry_path(entries_[i].name), i);
    const std::string path = zip_listed_path(entries_[i].name);
    // The entry's own path is already in the first table, so only a path that differs from it can
    // be added. A later entry with this text as its own path still wins, because `find` asks the
    // first table first.
    if (!first_by_path_.contains(path)) first_by_listed_path_.try_emplace(path, i);
    const bool hidden = has_hidden_component(path);
    // Every prefix ending in '/' is a folder holding the next component.
    std::size_t start = 0;
    while (true) {
      const std::size_t slash = path.find('/', start);
      const std::string_view child =
          std::string_view(path).substr(start, slash == std::string::npos ? slash : slash - start);
      // "a/b/1.jpg" puts "a" under "", "a/b" under "a/" and "a/b/1.jpg" under "a/b/", while
      // `folders_` gains "a" and "a/b". A hidden entry adds no children but still adds its
      // folders.
      if (!hidden && !child.empty()) {
        const std::string prefix = path.substr(0, start);
        auto& children = children_[prefix];
        auto& seen = listed[prefix];
        if (seen.insert(std::string(child)).second) children.push_back(prefix + std::string(child));
      }
      if (slash == std::string::npos) break;
      folders_.insert(path.substr(0, slash));
      start = slash + 1;
    }
  }
}

const ArchiveEntry* ZipNameIndex::find(std::string_view path) const {
  const std::string wanted = zip_entry_path(path);
  if (const auto found = first_by_path_.find(wanted); found != first_by_path_.end()) {
    return &entries_[found->second];
  }
  const auto listed = first_by_listed_path_.find(wanted);
  return listed == first_by_listed_path_.end() ? nullptr : &entries_[listed->second];
}

const ArchiveEntry* ZipNameIndex::find_file_or_folder(std::string_view path) const {
  const ArchiveEntry* file = find(path);
  const ArchiveEntry* folder = find(std::string(path) + "/");
  // With "a/" at index 3 and "a" at index 5, asking for "a" gives the folder; if neither exists,
  // `folder` is the null result.
  if (file == nullptr || (folder != nullptr && folder->index < file->index)) return folder;
  return file;
}

bool ZipNameIndex::is_implied_folder(std::string_view path) const {
  return folders_.contains(zip_entry_path(path));
}

// The prefix is looked up as given, without turning '\' into '/'. The reference stays valid as
// long as the index does.
const std::vector<std::string>& ZipNameIndex::children(std::string_view prefix) const {
  static const std::vector<std::string> kNone;
  const auto found = children_.find(prefix);
  return found == children_.end() ? kNone : found->second;
}

}  // namespace tolvane::infrastructure::vfs
