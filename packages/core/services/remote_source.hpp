#pragma once

// Remote sources (SMB, WebDAV, FTP) as the sources page's wizard describes them: the request it
// fills in, and the builders that turn a host, an optional port and a folder into the source's
// URI, checked by the WHATWG URL rules (platform/url). The URIs never hold credentials: those
// live in the source row and `Source::connection_uri` adds them when a server is contacted.
// The service operations over these are SourceService's (source_service_remote.cpp). Pure.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "domain/entities/source.hpp"

namespace tolvane::core::services {

struct RemoteSourceRequest {
  std::string name;
  // As typed; it may end in ":" and a port.
  std::string host;
  // For SMB the share first; with or without a leading "/".
  std::string path;
  // Empty: no user.
  std::string username;
  // Empty: no password.
  std::string password;
  std::optional<std::string> domain = std::nullopt;
  std::optional<std::uint16_t> port = std::nullopt;
  // WebDAV over TLS.
  bool secure = false;
  domain::entities::SourceType source_type = domain::entities::SourceType::Smb;
};

// "ftp://host[:port]/" or "ftp://host[:port]/path/": the host trimmed of white space, "/" at both
// ends and ":" at its end; a port typed after its last ":" taken off (the request's port wins).
// "FTP host is required", or "Invalid FTP URI '{}': {}" with the URL rules' reason.
[[nodiscard]] std::expected<std::string, std::string> build_ftp_uri(
    std::string_view host, std::optional<std::uint16_t> port, std::string_view path);

// "smb://authority/" or "smb://authority/path" (the path as given): the host trimmed of white
// space, leading "/" and trailing ":"; with a port, "{host without its typed port}:{port}", else
// the host as it stands. "SMB host is required", or "Invalid SMB URI '{}': {}".
[[nodiscard]] std::expected<std::string, std::string> build_smb_uri(
    std::string_view host, std::optional<std::uint16_t> port, std::string_view path);

// "webdav[s]://host[:port]" or "webdav[s]://host[:port]/path" (no trailing "/"), "webdavs" when
// `secure`; the host as for FTP. "WebDAV host is required", or "Invalid WebDAV URI '{}': {}".
[[nodiscard]] std::expected<std::string, std::string> build_webdav_uri(
    std::string_view host, std::optional<std::uint16_t> port, std::string_view path, bool secure);

}  // namespace tolvane::core::services
