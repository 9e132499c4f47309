#pragma once

// The part of a network location that FTP and SMB write alike:
// {scheme}://[user[:password]@]host[:port]/path. Parsed here once; each provider builds its own
// location from the pieces.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "domain/vfs/vfs_error.hpp"
#include "domain/vfs/vfs_uri.hpp"

namespace tolvane::infrastructure::vfs::internal {

struct RemoteLocation {
  // As written; an IPv6 address keeps its brackets. Never holds the port.
  std::string host;
  // Only when the location gave a valid one.
  std::optional<std::uint16_t> port;
  // The text from the first "/" after the host part on, or "/" when there is none.
  std::string path;
  // Decoded from the location's percent-encoding.
  std::optional<std::string> user;
  std::optional<std::string> password;
};

// The scheme of the URI and the name in its error texts, such as "ftp" and "FTP".
struct RemoteScheme {
  std::string_view scheme;
  std::string_view name;
  // Where the warning about a dropped port goes.
  std::string_view log_target;
};

// InvalidUri for another scheme ("Expected {scheme} URI, got: {}"), a path not starting with "//"
// ("{NAME} URI must start with //: {}", redacted), no host ("{NAME} URI missing host"), an empty
// user ("{NAME} URI empty username"), a bracket without its end ("Unterminated IPv6 address: {}")
// or a bad or missing port after one ("Invalid port in {}"). The authority ends at the first "/",
// the user information at its last "@", the user at its first ":". A bad port after a plain host
// is dropped with the warning "{NAME} URI has invalid port '{}', ignoring it; host was '{}'"; a
// host part ending in ":" keeps that ":" in the host.
[[nodiscard]] std::expected<RemoteLocation, domain::vfs::VfsError> parse_remote_location(
    const domain::vfs::VfsUri& uri, const RemoteScheme& scheme);

// "user@" or "user:password@", each re-encoded (every byte but ASCII letters and digits as %XX),
// or nothing without a user.
[[nodiscard]] std::string encoded_user_info(const std::optional<std::string>& user,
                                            const std::optional<std::string>& password);

}  // namespace tolvane::infrastructure::vfs::internal
