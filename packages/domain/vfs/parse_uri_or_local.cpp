/*
 * Tries the text as a URI first and falls back to a local path only when parsing fails.
 */
#include "domain/vfs/parse_uri_or_local.hpp"

namespace tolvane::domain::vfs {

std::optional<VfsUri> parse_uri_or_local(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  if (std::optional<VfsUri> parsed = VfsUri::parse(*text)) return parsed;
  return VfsUri::local_from_str(*text);
}

}  // namespace tolvane::domain::vfs
