/*
 * Joins a source's connection text and a comic's relative path in one place, then parses that same
 * text by source type.
 */
#include "core/services/comic_location.hpp"

namespace tolvane::core::services {

using domain::entities::Comic;
using domain::entities::Source;
using domain::entities::SourceType;
using domain::vfs::VfsUri;

bool is_remote_source(SourceType type) {
  return type == SourceType::Smb || type == SourceType::Webdav || type == SourceType::Ftp;
}

std::string comic_location_text(const Source& source, const Comic& comic) {
  std::string location = source.connection_uri();
  // "/comics//" and "a.cbz" give "/comics/a.cbz"; "/" is first emptied, then gives "/a.cbz". An
  // empty relative path leaves trailing slashes as they are.
  if (!comic.relative_path.empty()) {
    while (!location.empty() && location.back() == '/') location.pop_back();
    location += '/';
    location += comic.relative_path;
  }
  return location;
}

std::optional<VfsUri> comic_location_uri(const Source& source, const Comic& comic) {
  const std::string location = comic_location_text(source, comic);
  if (is_remote_source(source.source_type)) return VfsUri::parse(location);
  return VfsUri::local_from_str(location);
}

}  // namespace tolvane::core::services
