// Questions answered from the indexed names alone: metadata and folder listings.

#include "infrastructure/vfs/zip_archive.hpp"

#include <fmt/format.h>

#include "infrastructure/image/name_helpers.hpp"

namespace tolvane::infrastructure::vfs {

using domain::vfs::VfsError;
using domain::vfs::VfsMetadata;
using domain::vfs::VfsUri;

// Both functions answer from the name index without reading the archive's bytes. A metadata lookup
// tries recorded entries first and implied folders second, while a listing turns each child path
// the index yields into a member URI.
std::expected<VfsMetadata, VfsError> archive_entry_metadata(const ZipNameIndex& names,
                                                            std::string_view path) {
  if (const ArchiveEntry* entry = names.find_file_or_folder(path)) {
    if (entry->is_dir) {
      return VfsMetadata{.size = 0, .modified = std::nullopt, .is_dir = true};
    }
    // This is the size the archive declares; nothing is decompressed here to confirm it.
    return VfsMetadata{.size = entry->uncompressed_size, .modified = std::nullopt, .is_dir = false};
  }
  // An archive holding only `a/b.jpg` has no record for `a`, so the folder must be inferred from
  // longer names.
  if (names.is_implied_folder(path)) {
    return VfsMetadata{.size = 0, .modified = std::nullopt, .is_dir = true};
  }
  return std::unexpected(VfsError::not_found(fmt::format("Entry not found in archive: {}", path)));
}

std::vector<VfsUri> list_archive_dir(const ZipNameIndex& names, const VfsUri& container,
                                     std::string_view folder, const MemberUriMaker& make_uri) {
  const std::string container_text = container.to_string();
  std::vector<VfsUri> children;
  // No children means an empty list, since this function cannot report an error.
  for (const std::string& child : names.children(image::dir_prefix(zip_entry_path(folder)))) {
    children.push_back(make_uri(container_text, child));
  }
  return children;
}

}  // namespace tolvane::infrastructure::vfs
