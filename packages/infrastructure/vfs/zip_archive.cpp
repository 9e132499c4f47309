// Questions answered from the entry list alone: metadata and folder listings.

#include "infrastructure/vfs/zip_archive.hpp"

#include <unordered_set>

#include <fmt/format.h>

#include "infrastructure/image/name_helpers.hpp"

namespace tolvane::infrastructure::vfs {
namespace {

using domain::vfs::VfsError;
using domain::vfs::VfsMetadata;
using domain::vfs::VfsUri;

bool is_hidden_component(std::string_view part) {
  return !part.empty() && (part.front() == '.' || part == "__MACOSX");
}

bool has_hidden_component(std::string_view name) {
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = name.find('/', start);
    if (is_hidden_component(name.substr(start, slash - start))) return true;
    if (slash == std::string_view::npos) return false;
    start = slash + 1;
  }
}

}  // namespace

std::expected<VfsMetadata, VfsError> archive_entry_metadata(std::span<const ArchiveEntry> entries,
                                                            std::string_view path) {
  const std::string folder = std::string(path) + "/";
  for (const ArchiveEntry& entry : entries) {
    if (entry.name == path || entry.name == folder) {
      if (entry.is_dir || entry.name.ends_with('/'))
        return VfsMetadata{.size = 0, .modified = std::nullopt, .is_dir = true};
      return VfsMetadata{
          .size = entry.uncompressed_size, .modified = std::nullopt, .is_dir = false};
    }
  }
  for (const ArchiveEntry& entry : entries) {
    if (entry.name.starts_with(folder))
      return VfsMetadata{.size = 0, .modified = std::nullopt, .is_dir = true};
  }
  return std::unexpected(VfsError::not_found(fmt::format("Entry not found in archive: {}", path)));
}

std::vector<VfsUri> list_archive_dir(std::span<const ArchiveEntry> entries, const VfsUri& container,
                                     std::string_view folder, const MemberUriMaker& make_uri) {
  const std::string prefix = image::dir_prefix(folder);
  const std::string container_text = container.to_string();
  std::unordered_set<std::string_view> seen;
  std::vector<VfsUri> children;
  for (const ArchiveEntry& entry : entries) {
    const std::string_view name = entry.name;
    if (has_hidden_component(name)) continue;
    std::string_view rest = name;
    if (!prefix.empty()) {
      if (!name.starts_with(prefix) || name.size() <= prefix.size()) continue;
      rest = name.substr(prefix.size());
    } else if (name.empty()) {
      continue;
    }
    const std::string_view child = rest.substr(0, rest.find('/'));
    if (child.empty() || !seen.insert(child).second) continue;
    children.push_back(make_uri(container_text, prefix + std::string(child)));
  }
  return children;
}

}  // namespace tolvane::infrastructure::vfs
