// Remote sources: the URI builders, and the source service's operations that make, store, test
// and browse a remote source.

#include <algorithm>
#include <charconv>
#include <utility>

#include <fmt/format.h>

#include "core/services/remote_source.hpp"
#include "core/services/source_service.hpp"
#include "platform/text/white_space.hpp"
#include "platform/url/url_validation.hpp"

namespace tolvane::core::services {

using domain::entities::Source;
using domain::entities::SourceType;
using domain::vfs::VfsUri;
using platform::runtime::Task;

namespace {

// Drops each leading c, so "//nas" with '/' becomes "nas" and a text of nothing but c becomes
// empty. The result is a view into the caller's text and must not outlive it.
std::string_view trim_leading(std::string_view text, char c) {
  while (text.starts_with(c)) text.remove_prefix(1);
  return text;
}
std::string_view trim_trailing(std::string_view text, char c) {
  while (text.ends_with(c)) text.remove_suffix(1);
  return text;
}

// A 16-bit port as typed: an optional "+", then decimal digits only.
std::optional<std::uint16_t> parse_port(std::string_view text) {
  // from_chars accepts no plus sign, so one is taken off first; a second one, as in "++80", still
  // fails the parse.
  if (text.starts_with('+')) text.remove_prefix(1);
  std::uint16_t port = 0;
  // The 16-bit target sets the upper limit: "65535" parses, while "65536" is reported as out of
  // range.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  // The whole text has to be used up: for "80a" the parse succeeds but stops at the "a", which
  // counts as no port. A lone "+" is empty by now and fails too.
  if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return port;
}

// What split_host makes of a typed host. For "nas:8080" the host is "nas:8080", the shortened form
// "nas" and the port 8080; without a parsable port both views are the same. The views point into
// the caller's string, which has to live until the URI is formatted.
struct HostAndPort {
  // After the trims, with its port as typed.
  std::string_view host;
  // Without a port typed after its last ":".
  std::string_view shortened;
  // The requested port when there is one, otherwise the typed one, otherwise none.
  std::optional<std::uint16_t> port;
};

// The host rules every builder shares; none when nothing is left of the host.
std::optional<HostAndPort> split_host(std::string_view typed, bool trim_trailing_slashes,
                                      std::optional<std::uint16_t> requested_port) {
  // White space goes first, as slashes behind a leading blank would otherwise stay: " //nas"
  // becomes "nas".
  std::string_view host = trim_leading(platform::text::trim_white_space(typed), '/');
  // Slashes go before colons, so that "nas:/" becomes "nas:" here and "nas" on the next line.
  if (trim_trailing_slashes) host = trim_trailing(host, '/');
  host = trim_trailing(host, ':');
  if (host.empty()) return std::nullopt;
  HostAndPort split{.host = host, .shortened = host, .port = requested_port};
  // The last colon is the one that can precede a port. "[::1]:21" splits into "[::1]" and 21,
  // while "[::1]" stays whole because "1]" is not a port.
  if (const std::size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    if (auto typed_port = parse_port(host.substr(colon + 1))) {
      // The typed port is cut off even if a requested one wins; otherwise "nas:21" with port 2121
      // would be written as "nas:21:2121".
      split.shortened = host.substr(0, colon);
      if (!split.port) split.port = typed_port;
    }
  }
  return split;
}

// The last step of all three builders: the finished URI is checked as a whole and handed back
// unchanged. The builders paste host and path in without escaping, so both are judged as typed.
std::expected<std::string, std::string> validated(std::string uri, std::string_view kind) {
  if (auto valid = platform::url::validate_url(uri); !valid) {
    return std::unexpected(
        fmt::format("Invalid {} URI '{}': {}", kind, uri, platform::url::url_error_text(valid.error())));
  }
  return uri;
}

// Only the ends are trimmed: "/a//b/" gives "a//b". A path of slashes alone becomes empty, which
// the FTP and WebDAV builders treat as the root.
std::string_view trim_slashes(std::string_view path) {
  return trim_trailing(trim_leading(path, '/'), '/');
}

}  // namespace

std::expected<std::string, std::string> build_ftp_uri(std::string_view host,
                                                       std::optional<std::uint16_t> port,
                                                       std::string_view path) {
  auto split = split_host(host, true, port);
  if (!split) return std::unexpected(std::string("FTP host is required"));
  const std::string_view folder = trim_slashes(path);
  const std::string path_part = folder.empty() ? std::string("/") : fmt::format("/{}/", folder);
  return validated(split->port ? fmt::format("ftp://{}:{}{}", split->shortened, *split->port, path_part)
                               : fmt::format("ftp://{}{}", split->shortened, path_part),
                   "FTP");
}

// Unlike the other two builders, this one trims neither the path nor the slashes at the end of the
// host. A path that starts with a slash would therefore give a double slash after the authority;
// build_remote_source takes leading slashes off beforehand.
std::expected<std::string, std::string> build_smb_uri(std::string_view host,
                                                       std::optional<std::uint16_t> port,
                                                       std::string_view path) {
  auto split = split_host(host, false, port);
  if (!split) return std::unexpected(std::string("SMB host is required"));
  // This tests the port argument, not split->port: a port typed into the host stays there as it
  // was typed, and only an explicit port replaces it. "nas:445" with port 1445 becomes "nas:1445".
  const std::string authority =
      port ? fmt::format("{}:{}", split->shortened, *port) : std::string(split->host);
  return validated(path.empty() ? fmt::format("smb://{}/", authority)
                                : fmt::format("smb://{}/{}", authority, path),
                   "SMB");
}

std::expected<std::string, std::string> build_webdav_uri(std::string_view host,
                                                          std::optional<std::uint16_t> port,
                                                          std::string_view path, bool secure) {
  auto split = split_host(host, true, port);
  if (!split) return std::unexpected(std::string("WebDAV host is required"));
  const std::string_view scheme = secure ? "webdavs" : "webdav";
  const std::string_view folder = trim_slashes(path);
  const std::string path_part = folder.empty() ? std::string() : fmt::format("/{}", folder);
  return validated(split->port ? fmt::format("{}://{}:{}{}", scheme, split->shortened, *split->port,
                                             path_part)
                               : fmt::format("{}://{}{}", scheme, split->shortened, path_part),
                   "WebDAV");
}

// Works in memory only: nothing is stored and no server is contacted. Adding, testing and browsing
// all start here, so a request refused by one for its host or URI is refused by the others with
// the same text.
std::expected<Source, std::string> SourceService::build_remote_source(
    const RemoteSourceRequest& request) const {
  const std::string_view path = trim_leading(request.path, '/');
  std::expected<std::string, std::string> uri;
  switch (request.source_type) {
    case SourceType::Smb:
      uri = build_smb_uri(request.host, request.port, path);
      break;
    case SourceType::Webdav:
      uri = build_webdav_uri(request.host, request.port, path, request.secure);
      break;
    case SourceType::Ftp:
      uri = build_ftp_uri(request.host, request.port, path);
      break;
    // These kinds have no host to build a URI from, so they are turned away before a Source
    // exists.
    case SourceType::Local:
    case SourceType::Single:
      return std::unexpected(std::string("Use add() for local sources"));
  }
  if (!uri) return std::unexpected(std::move(uri.error()));
  Source source = Source::create(request.name, std::move(*uri));
  source.source_type = request.source_type;
  // An empty username or password leaves the field as create made it, instead of storing an empty
  // text.
  if (!request.username.empty()) source.username = request.username;
  if (!request.password.empty()) source.password = request.password;
  source.domain = request.domain;
  // Holds the requested port only; one typed into the host is found in the URI alone.
  source.port = request.port;
  return source;
}

// Stores the source without trying to connect. The caller gets back the same object that was
// handed to the repository, or the text of the build or storage failure.
std::expected<Source, std::string> SourceService::add_remote_source(
    const RemoteSourceRequest& request) const {
  auto source = build_remote_source(request);
  if (!source) return source;
  if (auto added = source_repo_.add(*source); !added) return std::unexpected(std::move(added.error()));
  return source;
}

// Stores nothing. Success means that the metadata of the source's root could be read; whether the
// root is a folder is not looked at. The request is taken by value because the coroutine can
// outlive the caller's copy.
Task<std::expected<void, std::string>> SourceService::test_remote_connection(
    RemoteSourceRequest request) const {
  auto source = build_remote_source(request);
  if (!source) co_return std::unexpected(std::move(source.error()));
  const std::string connection = source->connection_uri();
  std::optional<VfsUri> uri = VfsUri::parse(connection);
  if (!uri) {
    // The connection URI can carry the login, so the message shows it only in redacted form.
    co_return std::unexpected(
        fmt::format("无法解析连接 URI: {}", domain::vfs::redact_uri_credentials(connection)));
  }
  auto metadata = co_await environment_.registry->metadata(std::move(*uri));
  if (!metadata) co_return std::unexpected(fmt::format("连接失败: {}", metadata.error().to_string()));
  co_return std::expected<void, std::string>{};
}

Task<std::expected<std::vector<VfsUri>, std::string>> SourceService::list_remote_folders(
    RemoteSourceRequest request, std::string server_path) const {
  auto source = build_remote_source(request);
  if (!source) co_return std::unexpected(std::move(source.error()));
  const std::string base = source->connection_uri();
  std::string text;
  const std::string_view relative = trim_leading(server_path, '/');
  if (server_path.empty() || server_path == "/") {
    text = base;
  } else {
    const std::size_t authority = base.find("://");
    const std::size_t slash =
        authority == std::string::npos ? std::string::npos : base.find('/', authority + 3);
    text = slash != std::string::npos
               ? fmt::format("{}/{}", std::string_view(base).substr(0, slash), relative)
               : fmt::format("{}/{}", trim_trailing(base, '/'), relative);
  }
  std::optional<VfsUri> uri = VfsUri::parse(text);
  if (!uri) {
    co_return std::unexpected(
        fmt::format("无法解析 URI: {}", domain::vfs::redact_uri_credentials(text)));
  }
  auto provider = environment_.registry->get_provider(uri->scheme);
  if (!provider) co_return std::unexpected(fmt::format("列目录失败: {}", provider.error().to_string()));
  auto listed = co_await (*provider)->list_with_metadata(std::move(*uri));
  if (!listed) co_return std::unexpected(fmt::format("列目录失败: {}", listed.error().to_string()));
  std::vector<VfsUri> folders;
  for (auto& [child, metadata] : *listed) {
    // The listing brings each child's metadata along, so files are left out without another
    // request.
    if (metadata.is_dir) folders.push_back(std::move(child));
  }
  co_return folders;
}

// The shared pointer keeps the service alive while the test runs. The test number goes back
// untouched, so the receiver can match the answer to its request. The event is sent before the
// repaint is asked for, so that the repaint can find it.
Task<void> remote_connection_test_task(std::shared_ptr<const SourceService> service,
                                       RemoteSourceRequest request, std::uint64_t test_number,
                                       SourcesEventSender events,
                                       std::function<void()> request_repaint) {
  auto tested = co_await service->test_remote_connection(std::move(request));
  events.send(ConnectionTested{.test_number = test_number, .result = std::move(tested)});
  if (request_repaint) request_repaint();
}

Task<void> remote_folder_browse_task(std::shared_ptr<const SourceService> service,
                                     RemoteSourceRequest request, std::string path,
                                     SourcesEventSender events,
                                     std::function<void()> request_repaint) {
  // The path is copied into the call because the event needs it afterwards, to say which folder
  // the result belongs to.
  auto listed = co_await service->list_remote_folders(std::move(request), path);
  events.send(RemoteFolderListed{.path = std::move(path), .result = std::move(listed)});
  if (request_repaint) request_repaint();
}

}  // namespace tolvane::core::services
