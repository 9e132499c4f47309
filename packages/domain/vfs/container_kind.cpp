#include "domain/vfs/container_kind.hpp"

#include <algorithm>

#include "domain/vfs/parse_uri_or_local.hpp"

namespace tolvane::domain::vfs {

const ContainerKind* container_kind_of_scheme(std::string_view scheme) {
  const auto* found =
      std::find_if(kContainerKinds.begin(), kContainerKinds.end(),
                   [&](const ContainerKind& kind) { return kind.scheme == scheme; });
  return found == kContainerKinds.end() ? nullptr : found;
}

const ContainerKind* container_kind_of_extension(std::string_view extension) {
  const auto* found =
      std::find_if(kContainerKinds.begin(), kContainerKinds.end(), [&](const ContainerKind& kind) {
        return std::find(kind.extensions.begin(), kind.extensions.end(), extension) !=
               kind.extensions.end();
      });
  return found == kContainerKinds.end() ? nullptr : found;
}

std::optional<VfsUri> container_file(const VfsUri& uri) {
  if (container_kind_of_scheme(uri.scheme) == nullptr) return std::nullopt;
  const std::optional<VfsUri::Split> split = uri.split_container(uri.scheme);
  if (!split) return std::nullopt;
  return parse_uri_or_local(split->first);
}

std::string outermost_container(std::string_view text) {
  std::string current(text);
  while (true) {
    const std::optional<VfsUri> uri = VfsUri::parse(current);
    if (!uri || container_kind_of_scheme(uri->scheme) == nullptr) return current;
    const std::optional<VfsUri::Split> split = uri->split_container(uri->scheme);
    if (!split) return current;
    current = std::string(split->first);
  }
}

}  // namespace tolvane::domain::vfs
