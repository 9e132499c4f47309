#pragma once

// The part of the WHATWG URL Standard that remote-source addresses reach: whether an absolute
// URL "scheme://authority/path" parses, and why not. Debian packages no C++ parser that follows
// the standard (libcurl's follows RFC 3986, which accepts and refuses other texts), so the host
// and port rules are written here:
// - special schemes ("ftp", "http", "https", "ws", "wss", "file"): the host percent-decoded, put
//   through UTS 46 to ASCII (ICU), checked for forbidden domain code points, and read as an
//   IPv4 address when its last label is a number (decimal, octal or hexadecimal parts);
// - other schemes ("smb", "webdav", "webdavs"): an opaque host checked for forbidden host code
//   points;
// - bracketed IPv6 addresses for both, and the port (decimal, at most 65535).
// Paths, queries and fragments never make a URL fail. Pure and thread-safe.

#include <cstdint>
#include <expected>
#include <string_view>

namespace tolvane::platform::url {

// Why a URL does not parse; `url_error_text` gives the reason text.
enum class UrlError : std::uint8_t {
  EmptyHost,
  IdnaError,
  InvalidPort,
  InvalidIpv4Address,
  InvalidIpv6Address,
  InvalidDomainCharacter,
  RelativeUrlWithoutBase,
};

// "empty host", "invalid international domain name", "invalid port number", "invalid IPv4
// address", "invalid IPv6 address", "invalid domain character", "relative URL without a base".
[[nodiscard]] std::string_view url_error_text(UrlError error);

// Parses `input` as the standard does, up to the end of its host and port: nothing when it is an
// absolute URL that parses.
[[nodiscard]] std::expected<void, UrlError> validate_url(std::string_view input);

}  // namespace tolvane::platform::url
