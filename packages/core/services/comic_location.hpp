#pragma once

// Where a stored comic lives: its source's connection text joined with its relative path. The
// results carry the source's credentials in clear: log and show only their redacted forms.
// Pure; any thread.

#include <optional>
#include <string>

#include "domain/entities/comic.hpp"
#include "domain/entities/source.hpp"
#include "domain/vfs/vfs_uri.hpp"

namespace tolvane::core::services {

// SMB, WebDAV and FTP sources, whose locations are URIs rather than local paths.
[[nodiscard]] bool is_remote_source(domain::entities::SourceType type);

// The connection text, and for a non-empty relative path the text without its trailing '/'s,
// one "/" and the relative path.
[[nodiscard]] std::string comic_location_text(const domain::entities::Source& source,
                                              const domain::entities::Comic& comic);

// That text parsed as a URI for a remote source (none when it does not parse), or as a local
// path.
[[nodiscard]] std::optional<domain::vfs::VfsUri> comic_location_uri(
    const domain::entities::Source& source, const domain::entities::Comic& comic);

}  // namespace tolvane::core::services
