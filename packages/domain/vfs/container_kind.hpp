#pragma once

// The container kinds: each scheme whose paths address members of a container file, with the
// file extensions that open it. Every rule that needs to know the container schemes (roots by
// file type, member URIs, splitting, the container file behind a member) reads this one table,
// so a new kind is one row.
//
// A container's file is written before the last "!/" of the member URI as a URI text, or (for a
// text that is not one) as a bare local path; both forms parse through `parse_uri_or_local`.
//
// All functions are pure and thread-safe.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "domain/vfs/vfs_uri.hpp"

namespace tolvane::domain::vfs {

struct ContainerKind {
  std::string_view scheme;
  // Lower-case extensions of the files this kind opens.
  std::span<const std::string_view> extensions;
};

namespace container_extensions {
inline constexpr std::array<std::string_view, 2> kZip = {"zip", "cbz"};
inline constexpr std::array<std::string_view, 1> kEpub = {"epub"};
inline constexpr std::array<std::string_view, 1> kMobi = {"mobi"};
inline constexpr std::array<std::string_view, 1> kPdf = {"pdf"};
}  // namespace container_extensions

inline constexpr std::array<ContainerKind, 4> kContainerKinds = {{
    {"zip", container_extensions::kZip},
    {"epub", container_extensions::kEpub},
    {"mobi", container_extensions::kMobi},
    {"pdf", container_extensions::kPdf},
}};

// The kind whose scheme is exactly `scheme`; none for any other scheme.
[[nodiscard]] const ContainerKind* container_kind_of_scheme(std::string_view scheme);
// The kind that opens files with this lower-case extension; none for any other extension.
[[nodiscard]] const ContainerKind* container_kind_of_extension(std::string_view extension);

// The URI of the container file that a container URI (a root or a member) addresses; none when
// the scheme is no container kind or the path holds no "!/".
[[nodiscard]] std::optional<VfsUri> container_file(const VfsUri& uri);

// The outermost container file's text of a URI text: container files are unwrapped while the
// text parses as a container URI, so zip:zip:local:/a.zip!/b.cbz!/1.jpg gives local:/a.zip. A
// text that is no container URI comes back unchanged.
[[nodiscard]] std::string outermost_container(std::string_view text);

}  // namespace tolvane::domain::vfs
