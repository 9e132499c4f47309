/*
 * Splits the path of a network URI into host, port, user, password and path, and turns user
 * information back into encoded text. The parser checks the scheme and the leading slashes, cuts
 * off first the path and then the user information, and hands what is left to parse_host, which
 * fills the host and port of the same location. A step that fails ends the parse with its error,
 * so a caller gets a whole location or none.
 */
#include "infrastructure/vfs/internal/remote_location.hpp"

#include <charconv>

#include <fmt/format.h>

#include "platform/logging/log.hpp"
#include "platform/text/percent_coding.hpp"

namespace tolvane::infrastructure::vfs::internal {

using domain::vfs::VfsError;
using platform::text::percent_decode_lossy;
using platform::text::percent_encode_all_but_alnum;

namespace {

VfsError invalid(std::string text) {
  return VfsError::invalid_uri(std::move(text));
}

// Optional "+", then decimal digits of an unsigned 16-bit value.
std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint16_t port = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  // from_chars reports a value over 65535 as an error, and the end check refuses trailing text:
  // "65536" and "21x" give nothing, "+21" gives 21.
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return port;
}

std::expected<void, VfsError> parse_host(std::string_view host_part, const RemoteScheme& scheme,
                                         RemoteLocation& location) {
  if (host_part.starts_with('[')) {
    const std::size_t close = host_part.find(']');
    if (close == std::string_view::npos) {
      return std::unexpected(invalid(fmt::format("Unterminated IPv6 address: {}", host_part)));
    }
    location.host = std::string(host_part.substr(0, close + 1));
    // The port is looked for only behind the bracket, as the colons inside belong to the address:
    // "[::1]:2121" gives host "[::1]" and port 2121.
    const std::string_view rest = host_part.substr(close + 1);
    if (!rest.starts_with(':')) return {};
    location.port = parse_port(rest.substr(1));
    if (!location.port)
      return std::unexpected(invalid(fmt::format("Invalid port in {}", host_part)));
    return {};
  }
  // The last colon separates the port, so "a:b:21" gives host "a:b" and port 21.
  const std::size_t colon = host_part.rfind(':');
  if (colon == std::string_view::npos || colon + 1 == host_part.size()) {
    location.host = std::string(host_part);
    return {};
  }
  const std::string_view name = host_part.substr(0, colon);
  const std::string_view port_text = host_part.substr(colon + 1);
  location.host = std::string(name);
  location.port = parse_port(port_text);
  if (!location.port) {
    platform::logging::log_warn(scheme.log_target,
                                "{} URI has invalid port '{}', ignoring it; host was '{}'",
                                scheme.name, port_text, name);
  }
  return {};
}

}  // namespace

std::expected<RemoteLocation, VfsError> parse_remote_location(const domain::vfs::VfsUri& uri,
                                                              const RemoteScheme& scheme) {
  if (uri.scheme != scheme.scheme) {
    return std::unexpected(
        invalid(fmt::format("Expected {} URI, got: {}", scheme.scheme, uri.scheme)));
  }
  if (!uri.path.starts_with("//")) {
    return std::unexpected(
        invalid(fmt::format("{} URI must start with //: {}", scheme.name, uri.redacted())));
  }
  // For "//bob:p%40w@nas:21/a" the authority is "bob:p%40w@nas:21" and the path "/a"; the user
  // information is "bob:p%40w" and the host part "nas:21".
  const std::string_view rest = std::string_view(uri.path).substr(2);
  const std::size_t slash = rest.find('/');
  const std::string_view authority = rest.substr(0, slash);
  if (authority.empty())
    return std::unexpected(invalid(fmt::format("{} URI missing host", scheme.name)));

  RemoteLocation location;
  location.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  std::string_view host_part = authority;
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view info = authority.substr(0, at);
    host_part = authority.substr(at + 1);
    const std::size_t colon = info.find(':');
    const std::string_view user = info.substr(0, colon);
    if (user.empty()) {
      return std::unexpected(invalid(fmt::format("{} URI empty username", scheme.name)));
    }
    // Decoding comes after the splitting, so an encoded "@" or ":" in a name or password is not
    // taken for a separator.
    location.user = percent_decode_lossy(user);
    // "bob:@nas" gives an empty password, "bob@nas" none at all.
    if (colon != std::string_view::npos) {
      location.password = percent_decode_lossy(info.substr(colon + 1));
    }
  }
  if (auto host = parse_host(host_part, scheme, location); !host) {
    return std::unexpected(std::move(host.error()));
  }
  return location;
}

// A password without a user is dropped. User "bob" with password "p@w" gives "bob:p%40w@", which
// the parser reads back to the same pair.
std::string encoded_user_info(const std::optional<std::string>& user,
                              const std::optional<std::string>& password) {
  if (!user) return {};
  std::string text = percent_encode_all_but_alnum(*user);
  if (password) text += ":" + percent_encode_all_but_alnum(*password);
  return text + "@";
}

}  // namespace tolvane::infrastructure::vfs::internal
