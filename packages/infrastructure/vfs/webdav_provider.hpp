#pragma once

// WebDAV servers over HTTP ("webdav") and HTTPS ("webdavs"): folders listed by PROPFIND, files
// told from folders by HEAD, and files opened as `WebdavRangeSource`s that read byte ranges with
// Range requests, so that an archive on a server is read page by page instead of being copied
// whole.
//
// A location is webdav[s]://[user[:password]@]host[:port]/path. User and password are
// percent-encoded in it and decoded for HTTP Basic authentication, which is sent with every
// request (over plain "webdav" in clear, as that scheme implies). The path is the decoded form a
// listing gives its children; `webdav_http_url` encodes it again. Error texts and log lines show
// the redacted location or a request URL without user information, never a password.
//
// Requests run on libcurl (internal/http_client.hpp) on the runtime's blocking pool: one
// connection pool per provider, TLS always verified, up to 10 redirects without credentials to
// another host, 15 s to connect, a transfer stalled below 1 byte/s for 30 s aborted. Providers
// and sources hold no mutable state; thread-safe.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "domain/vfs/random_access_source.hpp"
#include "domain/vfs/vfs_provider.hpp"
#include "domain/vfs/vfs_uri.hpp"
#include "infrastructure/vfs/internal/child_names.hpp"
#include "infrastructure/vfs/internal/http_client.hpp"

namespace tolvane::infrastructure::vfs {

// A request URL split into its parts, each in its percent-encoded URL form.
struct WebdavUrl {
  // "http" or "https".
  std::string scheme;
  // Empty without user information.
  std::string user;
  std::optional<std::string> password;
  // Lower case (an international name in its ASCII form); an IPv6 address in brackets.
  std::string host;
  // Only when it differs from the scheme's default.
  std::optional<std::uint16_t> port;
  // From its first "/".
  std::string path;

  // scheme://host[:port]path: where requests go; never holds user information.
  [[nodiscard]] std::string request_url() const;
  // The port, or the scheme's default (80, 443).
  [[nodiscard]] std::uint16_t effective_port() const;
};

// The request URL of a location: "webdav" becomes http, "webdavs" https; leading "/" of the path
// are dropped and the rest read as scheme://rest, "\" taken as "/" and every segment of the path
// percent-encoded again ("%" included: the path is decoded, so "a%41.cbz" goes out as
// "a%2541.cbz"). InvalidUri "Expected webdav/webdavs URI, got: {}" for another scheme, "Invalid
// WebDAV URL: {}" with the URL parser's message for a host or port that does not make a URL.
[[nodiscard]] std::expected<WebdavUrl, domain::vfs::VfsError> webdav_http_url(
    const domain::vfs::VfsUri& location);

// `request` with Basic credentials from the URL's user information, decoded, when it names a
// user: the password empty when it has none.
[[nodiscard]] internal::HttpRequest with_basic_auth(internal::HttpRequest request,
                                                    const WebdavUrl& url);

// The error of a reply outside 200-299: 401 and 403 PermissionDenied, 404 NotFound, both naming
// `shown`; any other Io "HTTP {status} {reason} for {shown}".
[[nodiscard]] domain::vfs::VfsError http_status_error(std::uint16_t status, std::string_view shown);

// The body of every PROPFIND: the resource type and length of each member.
inline constexpr std::string_view kPropfindBody =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<D:propfind xmlns:D=\"DAV:\">\n"
    "  <D:prop>\n"
    "    <D:resourcetype/>\n"
    "    <D:getcontentlength/>\n"
    "  </D:prop>\n"
    "</D:propfind>";

// A multistatus reply is read as it arrives, never held whole: what it costs is its members.
// A reply with more bytes, deeper nesting or a longer single tag or text than these is refused
// ("XML parse error: reply too large"); members past the first `kMaxPropfindMembers` are left
// out (the reader says it was cut), and so is a member whose href is longer than
// `kMaxPropfindHrefBytes` (counted as skipped): no name it could give would be kept.
inline constexpr std::size_t kMaxPropfindMembers = internal::kMaxListedMembers;
inline constexpr std::size_t kMaxPropfindHrefBytes = 16 * 1024;
inline constexpr std::uint64_t kMaxPropfindReplyBytes = std::uint64_t{1} << 30;
inline constexpr std::size_t kMaxPropfindDepth = 256;
inline constexpr std::size_t kMaxPropfindTokenBytes = 64 * 1024;

struct MultistatusEntry {
  bool is_dir = false;
  WebdavUrl url;
};

// Whether the requested folder's own response becomes an entry.
enum class IncludeSelf : std::uint8_t { No, Yes };

// Reads the members of one multistatus reply from its bytes as they arrive, in document order.
// Elements are known by the end of their name, whatever their namespace prefix. A response
// without an href (or with one given as CDATA) is skipped; one whose href holds a reference that
// cannot be resolved names `base`. A document type declaration is refused, so no entity is ever
// expanded. Io (InvalidData) "XML parse error: {}" for a reply that is not well-formed, or
// "reply too large" past the limits above; the errors of `push_href_entry` end the reading. After
// an error every call gives it again. One thread at a time.
class MultistatusReader {
 public:
  MultistatusReader(WebdavUrl base, IncludeSelf include_self);

  // The next bytes of the reply.
  [[nodiscard]] std::expected<void, domain::vfs::VfsError> feed(std::string_view bytes);
  // The reply has ended: its members, or the error of a document left unfinished.
  [[nodiscard]] std::expected<std::vector<MultistatusEntry>, domain::vfs::VfsError> finish();
  // Members left out for an href over its bound.
  [[nodiscard]] std::size_t skipped() const { return skipped_; }
  // Whether members were left out past `kMaxPropfindMembers`.
  [[nodiscard]] bool cut() const { return cut_; }

 private:
  // Reads the whole tokens at the front of `pending_`, leaving a token still incomplete.
  [[nodiscard]] std::expected<void, domain::vfs::VfsError> read_tokens();
  // The tokens, each found `at` bytes into `pending_`; a tag without its "<", "</" and ">".
  [[nodiscard]] std::expected<void, domain::vfs::VfsError> text(std::string_view text,
                                                                std::size_t at);
  [[nodiscard]] std::expected<void, domain::vfs::VfsError> start_tag(std::string_view tag,
                                                                     std::size_t at);
  [[nodiscard]] std::expected<void, domain::vfs::VfsError> end_tag(std::string_view tag,
                                                                   std::size_t at);
  void enter(std::string_view name);
  [[nodiscard]] std::expected<void, domain::vfs::VfsError> leave(std::string_view name);
  // Keeps `error` for every later call.
  std::unexpected<domain::vfs::VfsError> fail(domain::vfs::VfsError error);
  // The error for what is wrong at `at` bytes into `pending_`.
  std::unexpected<domain::vfs::VfsError> malformed(std::string_view what, std::size_t at);

  WebdavUrl base_;
  IncludeSelf include_self_;
  std::vector<MultistatusEntry> entries_;
  std::optional<domain::vfs::VfsError> error_;

  // The bytes not read yet, which begin `offset_` bytes into the reply.
  std::string pending_;
  std::uint64_t offset_ = 0;
  std::uint64_t received_ = 0;
  // The names of the elements open, outermost first.
  std::vector<std::string> open_;
  bool root_seen_ = false;

  bool in_response_ = false;
  bool in_resourcetype_ = false;
  bool expect_href_ = false;
  bool is_collection_ = false;
  bool href_too_long_ = false;
  std::optional<std::string> href_;
  std::size_t skipped_ = 0;
  bool cut_ = false;
};

// A whole reply read by a `MultistatusReader`.
[[nodiscard]] std::expected<std::vector<MultistatusEntry>, domain::vfs::VfsError>
parse_multistatus(std::string_view body, const WebdavUrl& base, IncludeSelf include_self);

// Resolves `href` against `base` and appends its entry, a folder when `is_collection` or the href
// ends in "/"; nothing when it names `base`'s own path (trailing "/" aside) and `include_self` is
// No. InvalidUri "Invalid WebDAV href: {}" when it does not resolve.
[[nodiscard]] std::expected<void, domain::vfs::VfsError> push_href_entry(
    std::string_view href, bool is_collection, const WebdavUrl& base, IncludeSelf include_self,
    std::vector<MultistatusEntry>& entries);

// The location of a listed member: base's scheme, base's user information when the member lies
// on base's scheme, host and port (none otherwise), the member's host with its port when that
// differs from the default of base's scheme, and its path percent-decoded.
[[nodiscard]] domain::vfs::VfsUri webdav_child_uri(const WebdavUrl& base,
                                                   const WebdavUrl& entry);

// A file read by ranges: every `size` is a HEAD and every `read_range` a ranged GET of its own;
// nothing is kept between them.
class WebdavRangeSource final : public domain::vfs::RandomAccessSource {
 public:
  WebdavRangeSource(WebdavUrl url, std::shared_ptr<const internal::HttpClient> client)
      : url_(std::move(url)), client_(std::move(client)) {}

  // The Content-Length of a HEAD; Io (InvalidData) "WebDAV HEAD did not return Content-Length".
  [[nodiscard]] domain::vfs::Task<std::expected<std::uint64_t, domain::vfs::VfsError>> size()
      const override;
  // At most the bytes start..end, by one GET with "Range: bytes={start}-{end - 1}". A 206 must
  // start at `start` and hold no more than asked; a 200 that ignored the range is skipped to
  // `start` and cut at `end`. An empty range sends nothing; a start after the end is Io
  // InvalidInput. A transfer that breaks gives Io and no bytes.
  [[nodiscard]] domain::vfs::Task<std::expected<std::vector<std::uint8_t>, domain::vfs::VfsError>>
  read_range(std::uint64_t start, std::uint64_t end) const override;

  [[nodiscard]] const WebdavUrl& url() const { return url_; }

 private:
  WebdavUrl url_;
  std::shared_ptr<const internal::HttpClient> client_;
};

// Which of the two schemes a provider serves.
enum class WebdavScheme : std::uint8_t { Webdav, Webdavs };

class WebdavProvider final : public domain::vfs::VfsProvider {
 public:
  // A provider with a client (and connection pool) of its own.
  explicit WebdavProvider(WebdavScheme scheme, internal::HttpOptions options = {});

  // "webdav" or "webdavs".
  [[nodiscard]] std::string_view scheme() const override;
  // The members of one PROPFIND (Depth 1), the folder itself left out, in the server's order.
  [[nodiscard]] domain::vfs::Task<domain::vfs::VfsResult<std::vector<domain::vfs::VfsUri>>> list(
      domain::vfs::VfsUri uri) const override;
  // False: callers sort the names themselves.
  [[nodiscard]] bool preserves_order() const override { return false; }
  // `list` with the folder flags of the same reply, size 0 and no time.
  [[nodiscard]] domain::vfs::Task<
      domain::vfs::VfsResult<std::vector<std::pair<domain::vfs::VfsUri, domain::vfs::VfsMetadata>>>>
  list_with_metadata(domain::vfs::VfsUri uri) const override;
  // A HEAD: a Content-Type naming a collection or directory makes a folder, Content-Length the
  // size. A HEAD that cannot be sent or is answered with anything but 2xx or 401, or a 2xx HTML
  // page for a path ending in "/", is followed by PROPFIND Depth 0 (size 0); no entry there is
  // NotFound.
  [[nodiscard]] domain::vfs::Task<domain::vfs::VfsResult<domain::vfs::VfsMetadata>> metadata(
      domain::vfs::VfsUri uri) const override;
  // A random-access file over a `WebdavRangeSource`, once a GET of the file was answered with
  // 2xx and no collection type (its body is not read); a collection is NotAFile.
  [[nodiscard]] domain::vfs::Task<domain::vfs::VfsResult<domain::vfs::VfsFile>> open(
      domain::vfs::VfsUri uri) const override;
  // The scheme equals this provider's.
  [[nodiscard]] bool can_handle(const domain::vfs::VfsUri& uri) const override;

 private:
  std::shared_ptr<const internal::HttpClient> client_;
  WebdavScheme scheme_;
};

}  // namespace tolvane::infrastructure::vfs
