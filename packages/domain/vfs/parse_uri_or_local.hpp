#pragma once

// Turning a location text that may be a URI or a bare local path into a URI, as the library scan
// and the container-cache invalidation do with container texts.

#include <optional>
#include <string_view>

#include "domain/vfs/vfs_uri.hpp"

namespace tolvane::domain::vfs {

// None for none; `VfsUri::parse` of the text when it parses; otherwise a "local" URI with the
// text as its path. Never fails; pure.
[[nodiscard]] std::optional<VfsUri> parse_uri_or_local(std::optional<std::string_view> text);

}  // namespace tolvane::domain::vfs
