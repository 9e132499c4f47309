/*
 * Talks HTTP to WebDAV servers to list folders, tell files from folders and read byte ranges of
 * files. `webdav_http_url` turns a location into an HTTP URL whose credentials stay in fields of
 * their own, and `with_basic_auth` puts them on a request. A listing feeds the PROPFIND body,
 * piece by piece, to a `MultistatusReader`, keeps the direct children of the folder and turns them
 * back into locations with `webdav_child_uri`. Opening a file gives a `WebdavRangeSource`, which
 * sends a GET for each non-empty range and gathers the bytes in a `RangeCollector`. The HTTP
 * exchanges run as jobs on the blocking pool, each with its own copy of the URL and a share of the
 * one client. A reader must be fed in the order of the reply and then finished once.
 */
#include "infrastructure/vfs/webdav_provider.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "domain/vfs/byte_range.hpp"
#include "infrastructure/vfs/internal/child_names.hpp"
#include "platform/logging/log.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/text/percent_coding.hpp"
#include "platform/text/utf8.hpp"

namespace tolvane::infrastructure::vfs {

using namespace tolvane::platform::logging;
using domain::vfs::IoError;
using domain::vfs::IoErrorKind;
using domain::vfs::Task;
using domain::vfs::VfsError;
using domain::vfs::VfsFile;
using domain::vfs::VfsMetadata;
using domain::vfs::VfsResult;
using domain::vfs::VfsUri;
using internal::BodyAction;
using internal::HttpClient;
using internal::HttpReplyHead;
using internal::HttpRequest;
using platform::runtime::spawn_blocking;

namespace {

constexpr std::string_view kLogTarget = "tolvane_infrastructure::vfs::webdav_provider";
// Bodies of error replies are read this far (so that a small one keeps its connection usable),
// then the transfer is dropped.
constexpr std::size_t kMaxDiscardedBytes = 64 * 1024;

VfsError io_other(std::string message) { return VfsError::io(IoError::other(std::move(message))); }

VfsError xml_error(std::string_view reason) {
  return VfsError::io(
      IoError::make(IoErrorKind::InvalidData, fmt::format("XML parse error: {}", reason)));
}

// Shared by the limits on the whole reply, on one unfinished token and on the nesting depth, so
// all three give the same error text.
constexpr std::string_view kReplyTooLarge = "reply too large";

// Anything but "https" gets 80; `split_url` has already refused schemes other than http and https
// by the time a `WebdavUrl` exists.
std::uint16_t default_port(std::string_view scheme) { return scheme == "https" ? 443 : 80; }

bool is_success(std::uint16_t status) { return status >= 200 && status <= 299; }

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Tab and the bytes 32 to 126 pass. The parameter of the lambda is unsigned, so bytes from 0x80 up
// compare as 128 to 255 and are refused instead of turning negative.
bool is_visible_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](unsigned char c) { return c == '\t' || (c >= 32 && c <= 126); });
}

// A Content-Type that names a collection or a directory (httpd/unix-directory).
bool names_collection(const HttpReplyHead& head) {
  const auto type = head.header("content-type");
  // The search is case-sensitive and looks for a part of the value, so parameters after the type
  // do not disturb it. A reply without the header names no collection.
  return type && is_visible_ascii(*type) &&
         (type->find("collection") != std::string_view::npos ||
          type->find("directory") != std::string_view::npos);
}

// Content-Length as visible ASCII: an optional "+", then decimal digits that fit 64 bits.
std::optional<std::uint64_t> content_length(const HttpReplyHead& head) {
  auto text = head.header("content-length");
  if (!text || !is_visible_ascii(*text)) return std::nullopt;
  std::string_view digits = *text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  std::uint64_t length = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), length);
  // The number must take up the whole text: "+120" gives 120, while "12a" stops early, "-1" has no
  // digit first and a 20-digit 99999999999999999999 overflows, so these three give none rather
  // than a wrong size.
  if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return length;
}

// `text` with each byte that `keep` refuses written as %XX; a "%" stays only before two
// hexadecimal digits.
template <class Keep>
std::string percent_encode_where(std::string_view text, Keep keep) {
  std::string encoded;
  encoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Keeps escapes that are already there from being escaped twice: "a b%20c" becomes
    // "a%20b%20c", while the lone sign in "100%" becomes "100%25". The bound on `i + 2` lets an
    // escape at the very end, such as "%41", still count.
    const bool escape_kept = c == '%' && i + 2 < text.size() && is_hex(text[i + 1]) &&
                             is_hex(text[i + 2]);
    // Controls, space, DEL and bytes from 0x80 up are escaped whatever `keep` says, so `keep` is
    // asked about printable ASCII only.
    if (escape_kept || (c != '%' && c > 0x20 && c < 0x7F && keep(c))) {
      encoded += static_cast<char>(c);
    } else {
      encoded += fmt::format("%{:02X}", c);
    }
  }
  return encoded;
}

// What a name in a URL path holds as written: the unreserved characters and the
// sub-delimiters a path segment allows. "%" is always escaped, since a name is a name: a file
// called "a%41.cbz" is not "aA.cbz".
bool segment_keeps(unsigned char c) {
  return std::isalnum(c) != 0 || std::string_view("-._~!$&'()*+,;=:@").find(static_cast<char>(c)) !=
                                     std::string_view::npos;
}

// A decoded path as a URL path, each segment between "/" percent-encoded on its own.
std::string encode_path_segments(std::string_view path) {
  std::string encoded;
  encoded.reserve(path.size());
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    // The test for below 0x80 comes first so that `isalnum`, which depends on the locale, is never
    // asked about a byte of a UTF-8 sequence. "/a b/é?" becomes "/a%20b/%C3%A9%3F": the "?" is
    // part of a name here and must not start a query.
    if (c == '/' || (byte < 0x80 && segment_keeps(byte))) {
      encoded += c;
    } else {
      encoded += fmt::format("%{:02X}", byte);
    }
  }
  return encoded;
}

// What user information holds as written.
bool userinfo_keeps(unsigned char c) {
  return std::string_view("\"#<>?`{}/:;=@[\\]^|").find(static_cast<char>(c)) ==
         std::string_view::npos;
}

// What an href from a server may hold as written before it is resolved: everything printable
// but the characters no URL holds.
bool href_keeps(unsigned char c) {
  return std::string_view("\"<>`{}").find(static_cast<char>(c)) == std::string_view::npos;
}

// Lets every early return release the libcurl URL handle, which must be freed by libcurl's own
// cleanup call.
struct UrlHandleDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlHandleDeleter>;

// Reads one part as libcurl holds it. Without a decode flag the path stays percent-encoded, which
// the callers rely on. A part that is absent, such as a port that was not written, gives none just
// as a failure does.
std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned int flags = 0) {
  char* value = nullptr;
  if (curl_url_get(url, part, &value, flags) != CURLUE_OK) return std::nullopt;
  std::string text(value);
  // libcurl allocated the string and its owner must give it back with `curl_free`, so it is copied
  // first.
  curl_free(value);
  return text;
}

// The scheme, host, port and path of a parsed URL, the host lower-cased (ASCII form of an
// international name), a default port dropped.
std::expected<WebdavUrl, std::string> split_url(CURLU* handle) {
  WebdavUrl url;
  auto scheme = url_part(handle, CURLUPART_SCHEME);
  auto host = url_part(handle, CURLUPART_HOST);
  // Only a name that is not ASCII is converted: libcurl 7.88 leaks a few bytes on each
  // conversion, which a listing would repeat for every member.
  if (host && std::ranges::any_of(*host, [](char c) { return (c & 0x80) != 0; })) {
    host = url_part(handle, CURLUPART_HOST, CURLU_PUNYCODE);
  }
  auto path = url_part(handle, CURLUPART_PATH);
  if (!scheme || !host || host->empty() || !path) return std::unexpected(std::string("No host part in the URL"));
  url.scheme = std::move(*scheme);
  if (url.scheme != "http" && url.scheme != "https") {
    return std::unexpected(fmt::format("Unsupported URL scheme {}", url.scheme));
  }
  // Origins are compared later with plain string equality, so "NAS.local" and "nas.local" must
  // have become the same text here.
  std::transform(host->begin(), host->end(), host->begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  url.host = std::move(*host);
  url.path = path->empty() ? "/" : std::move(*path);
  if (auto port = url_part(handle, CURLUPART_PORT)) {
    unsigned value = 0;
    std::from_chars(port->data(), port->data() + port->size(), value);
    // Port 443 on https is dropped, but 443 on http is kept. Two spellings of one origin then give
    // the same `port` and the same request URL.
    if (value != default_port(url.scheme)) url.port = static_cast<std::uint16_t>(value);
  }
  return url;
}

// `text` must be a complete URL with its scheme, since no base is set on the handle. The error is
// libcurl's text, which the caller puts into a `VfsError`.
std::expected<WebdavUrl, std::string> parse_absolute(const std::string& text) {
  UrlHandle handle(curl_url());
  if (!handle) return std::unexpected(std::string("out of memory"));
  if (CURLUcode rc = curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0); rc != CURLUE_OK) {
    return std::unexpected(std::string(curl_url_strerror(rc)));
  }
  return split_url(handle.get());
}

std::string strip_trailing_slashes(std::string_view path) {
  while (path.ends_with('/')) path.remove_suffix(1);
  return std::string(path);
}

// XML text as written (the parser leaves references alone) with its references resolved; none
// when one cannot be.
std::optional<std::string> resolve_references(std::string_view text) {
  std::string resolved;
  resolved.reserve(text.size());
  while (!text.empty()) {
    const std::size_t amp = text.find('&');
    // With no "&" left, `amp` is npos and this appends all that remains before the loop ends.
    resolved.append(text.substr(0, amp));
    if (amp == std::string_view::npos) break;
    text.remove_prefix(amp + 1);
    const std::size_t semi = text.find(';');
    if (semi == std::string_view::npos) return std::nullopt;
    const std::string_view name = text.substr(0, semi);
    // The replaced text is never scanned again, so "&amp;lt;" gives the five characters "&lt;"
    // without its "&" being read as a new reference: one pass undoes one level of escaping.
    text.remove_prefix(semi + 1);
    static constexpr std::pair<std::string_view, char> kNamed[] = {
        {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"apos", '\''}, {"quot", '"'}};
    const auto named = std::find_if(std::begin(kNamed), std::end(kNamed),
                                    [&](const auto& entry) { return entry.first == name; });
    if (named != std::end(kNamed)) {
      resolved += named->second;
      continue;
    }
    if (!name.starts_with('#') || name.size() < 2) return std::nullopt;
    // "&#65;" and "&#x41;" both give "A": the first is read in base 10 from offset 1, the second
    // in base 16 from offset 2.
    const bool hex = name[1] == 'x';
    const std::string_view digits = name.substr(hex ? 2 : 1);
    std::uint32_t code = 0;
    const auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), code, hex ? 16 : 10);
    // Zero, surrogates (D800 to DFFF) and values above 10FFFF are no characters and would have no
    // valid UTF-8 form, so they are refused before `append_utf8`. "&#;" and "&#12z;" fail as well,
    // on the missing or left-over digits.
    if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size() ||
        code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      return std::nullopt;
    }
    platform::text::append_utf8(resolved, code);
  }
  return resolved;
}

// Sends `request` with `on_body`; a request that could not be sent is Io with the client's text.
VfsResult<HttpReplyHead> send(const HttpClient& client, const HttpRequest& request,
                              const internal::BodyHandler& on_body) {
  auto head = client.perform(request, on_body);
  if (!head) return std::unexpected(io_other(std::move(head.error())));
  return std::move(*head);
}

// Reads the body of an error reply a little way, for the connection's sake, and drops it.
BodyAction discard(std::size_t& discarded, std::size_t piece) {
  // The piece is counted before the test: a body of exactly 65536 bytes is read to its end, and
  // the first byte more stops the transfer.
  discarded += piece;
  return discarded > kMaxDiscardedBytes ? BodyAction::Stop : BodyAction::Continue;
}

// A HEAD with credentials; the body (none) is not looked at.
VfsResult<HttpReplyHead> head_request(const HttpClient& client, const WebdavUrl& url) {
  // The request URL carries no user information; the credentials travel in the request's own
  // field, set by `with_basic_auth`.
  HttpRequest request{.method = "HEAD", .url = url.request_url(), .whole_reply = true};
  return send(client, with_basic_auth(std::move(request), url),
              [](const HttpReplyHead&, std::span<const std::uint8_t>) { return BodyAction::Stop; });
}

// The members of a PROPFIND reply and what its reader left out.
struct PropfindReply {
  std::vector<MultistatusEntry> entries;
  std::size_t skipped = 0;
  bool cut = false;
};

// PROPFIND with `depth`: the members of a 2xx reply, read as its body arrives.
VfsResult<PropfindReply> propfind_entries_blocking(const HttpClient& client, const WebdavUrl& url,
                                                   std::string_view depth,
                                                   IncludeSelf include_self) {
  HttpRequest request{.method = "PROPFIND",
                      .url = url.request_url(),
                      .headers = {fmt::format("Depth: {}", depth),
                                  "Content-Type: text/xml; charset=utf-8"},
                      .body = std::string(kPropfindBody),
                      .whole_reply = true};
  // The reader needs the URL that was asked, both to resolve relative hrefs and to recognise the
  // folder's own entry. It lives in this frame, so `on_body` may hold it by reference until `send`
  // returns.
  MultistatusReader reader(url, include_self);
  std::optional<VfsError> unreadable;
  std::size_t discarded = 0;
  auto head = send(client, with_basic_auth(std::move(request), url),
                   [&](const HttpReplyHead& reply, std::span<const std::uint8_t> piece) {
                     // The body of an error reply may be an HTML page or nothing at all, so it
                     // must not reach the XML reader; the status alone makes the error further
                     // down.
                     if (!is_success(reply.status)) return discard(discarded, piece.size());
                     auto read = reader.feed(
                         std::string_view(reinterpret_cast<const char*>(piece.data()), piece.size()));
                     if (read) return BodyAction::Continue;
                     unreadable = std::move(read.error());
                     return BodyAction::Stop;
                   });
  // Asked before `head` so that a reply given up for its content reports the reader's error,
  // whichever way the stopped request ended.
  if (unreadable) return std::unexpected(std::move(*unreadable));
  if (!head) return std::unexpected(std::move(head.error()));
  if (!is_success(head->status)) return std::unexpected(http_status_error(head->status, url.request_url()));
  // A body that stopped halfway through an element passes each `feed`, since its rest could still
  // arrive. Only `finish` can tell that nothing more will come.
  auto entries = reader.finish();
  if (!entries) return std::unexpected(std::move(entries.error()));
  return PropfindReply{std::move(*entries), reader.skipped(), reader.cut()};
}

// Runs `job` on the blocking pool; a job that could not run is Io.
template <class F>
auto run_blocking(F job) -> Task<std::invoke_result_t<F>> {
  // There are two layers of failure: the outer one says that the job did not run, the inner one is
  // the job's own result. `F` must therefore return an expected with a `VfsError`, so that both
  // fit the returned type.
  auto done = co_await spawn_blocking(std::move(job));
  if (!done) co_return std::unexpected(io_other(fmt::format("WebDAV job failed: {}", done.error().message)));
  co_return std::move(*done);
}

Task<VfsResult<PropfindReply>> propfind_entries(
    std::shared_ptr<const HttpClient> client, WebdavUrl url, std::string depth,
    IncludeSelf include_self) {
  // The job owns all it uses, because it runs on another thread; the URL and the client must not
  // depend on the caller's objects there.
  auto job = [client = std::move(client), url = std::move(url), depth = std::move(depth),
              include_self] { return propfind_entries_blocking(*client, url, depth, include_self); };
  co_return co_await run_blocking(std::move(job));
}

// The byte range start..end of a GET with a Range header, by the rules of `read_range`.
class RangeCollector {
 public:
  // `start` must not lie after `end`, or the unsigned difference would wrap to a huge reservation;
  // `read_range` checks the order first.
  RangeCollector(std::uint64_t start, std::uint64_t end) : start_(start), end_(end) {
    bytes_.reserve(static_cast<std::size_t>(end - start));
  }

  BodyAction take(const HttpReplyHead& head, std::span<const std::uint8_t> piece) {
    if (!is_success(head.status)) return discard(discarded_, piece.size());
    if (head.status == 206) {
      // The headers are the same for each piece, so Content-Range is compared once, before any
      // byte is kept. Bytes from another place in the file would otherwise be returned as if they
      // were the ones asked for.
      if (!checked_) {
        checked_ = true;
        if (!range_starts_at_start(head)) {
          failure_ = io_other(fmt::format("WebDAV range reply starts elsewhere than byte {} ({})",
                                          start_, head.header("content-range").value_or("none")));
          return BodyAction::Stop;
        }
      }
      // `bytes_` never grows past `wanted()`, because this test comes before each insert, so the
      // subtraction cannot wrap. With 50 bytes asked and 40 held, a piece of 11 is refused and a
      // piece of 10 fits.
      if (piece.size() > wanted() - bytes_.size()) {
        failure_ = io_other(fmt::format("WebDAV range reply holds more than the {} bytes asked",
                                        wanted()));
        return BodyAction::Stop;
      }
      bytes_.insert(bytes_.end(), piece.begin(), piece.end());
      return BodyAction::Continue;
    }
    // The server sent the whole file: skip to the range, keep it, stop after it.
    const std::uint64_t piece_start = position_;
    // `position_` counts the file's bytes seen so far, so this piece covers `piece_start` up to,
    // but not including, `position_`.
    position_ += piece.size();
    if (position_ > start_) {
      // Keeps the overlap of the piece with the range. For 100..150 in pieces of 64, the first
      // piece ends at 64 and gives nothing, the second covers 64..128 and gives its bytes 36 to 63
      // (28 bytes), the third gives its first 22, and 28 + 22 = 50.
      const std::uint64_t from = std::max(piece_start, start_);
      const std::uint64_t to = std::min(position_, end_);
      if (to > from) {
        bytes_.insert(bytes_.end(), piece.begin() + static_cast<std::ptrdiff_t>(from - piece_start),
                      piece.begin() + static_cast<std::ptrdiff_t>(to - piece_start));
      }
    }
    // Stopping here spares reading the rest of a file that may be far larger than the range.
    return position_ >= end_ ? BodyAction::Stop : BodyAction::Continue;
  }

  std::optional<VfsError>& failure() { return failure_; }
  std::vector<std::uint8_t> take_bytes() { return std::move(bytes_); }

 private:
  std::uint64_t wanted() const { return end_ - start_; }

  // Content-Range: bytes {start}-{last}/{length}
  bool range_starts_at_start(const HttpReplyHead& head) const {
    auto range = head.header("content-range");
    if (!range || !range->starts_with("bytes ")) return false;
    std::string_view rest = range->substr(6);
    std::uint64_t first = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), first);
    // `end` is compared with the end of the text before it is read, as a value of digits alone
    // leaves nothing to look at.
    return error == std::errc{} && end != rest.data() + rest.size() && *end == '-' &&
           first == start_;
  }

  std::uint64_t start_;
  std::uint64_t end_;
  // Used for whole-file replies only; a 206 is measured by the size of `bytes_`.
  std::uint64_t position_ = 0;
  std::size_t discarded_ = 0;
  bool checked_ = false;
  std::vector<std::uint8_t> bytes_;
  std::optional<VfsError> failure_;
};

}  // namespace

// Leaves out user and password, so the text can stand in an error message as well as in a request.
// `path` begins with "/", which keeps it apart from the host or port.
std::string WebdavUrl::request_url() const {
  return port ? fmt::format("{}://{}:{}{}", scheme, host, *port, path)
              : fmt::format("{}://{}{}", scheme, host, path);
}

std::uint16_t WebdavUrl::effective_port() const {
  return port.value_or(default_port(scheme));
}

std::expected<WebdavUrl, VfsError> webdav_http_url(const VfsUri& location) {
  std::string_view http_scheme;
  if (location.scheme == "webdav") {
    http_scheme = "http";
  } else if (location.scheme == "webdavs") {
    http_scheme = "https";
  } else {
    return std::unexpected(
        VfsError::invalid_uri(fmt::format("Expected webdav/webdavs URI, got: {}", location.scheme)));
  }
  std::string_view rest = location.path;
  while (rest.starts_with('/')) rest.remove_prefix(1);
  // `find_first_of` gives npos for a bare host, and the minimum turns that into "all of it". The
  // path is then empty and becomes "/".
  const std::size_t authority_end = std::min(rest.find_first_of("/\\?#"), rest.size());
  const std::string_view authority = rest.substr(0, authority_end);
  std::string path(rest.substr(authority_end));
  std::replace(path.begin(), path.end(), '\\', '/');
  if (!path.starts_with('/')) path.insert(0, "/");

  // The last "@" separates the host, so a raw one in the password stays with the password:
  // "u:p@ss@nas" gives host "nas" and password "p@ss", stored as "p%40ss".
  const std::size_t at = authority.rfind('@');
  const std::string_view host_port =
      at == std::string_view::npos ? authority : authority.substr(at + 1);
  // libcurl is given the URL without the user information, so a parse error cannot quote it and
  // the parsed URL does not hold it.
  auto parsed = parse_absolute(fmt::format("{}://{}{}", http_scheme, host_port,
                                           encode_path_segments(path)));
  if (!parsed) {
    return std::unexpected(
        VfsError::invalid_uri(fmt::format("Invalid WebDAV URL: {}", parsed.error())));
  }
  if (at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    // The first colon separates user and password, so further colons belong to the password and
    // are stored as "%3A". Without a colon the password stays unset, which differs from an empty
    // one.
    const std::size_t colon = userinfo.find(':');
    parsed->user = percent_encode_where(userinfo.substr(0, colon), userinfo_keeps);
    if (colon != std::string_view::npos) {
      parsed->password = percent_encode_where(userinfo.substr(colon + 1), userinfo_keeps);
    }
  }
  return std::move(*parsed);
}

HttpRequest with_basic_auth(HttpRequest request, const WebdavUrl& url) {
  // A URL with a password but no user sends no credentials. Otherwise both are decoded once here,
  // since `WebdavUrl` holds them percent-encoded; "p%40ss" is sent as "p@ss".
  if (url.user.empty()) return request;
  request.credentials = internal::HttpCredentials{
      .user = platform::text::percent_decode_lossy(url.user),
      .password = platform::text::percent_decode_lossy(url.password.value_or(""))};
  return request;
}

VfsError http_status_error(std::uint16_t status, std::string_view shown) {
  switch (status) {
    case 401:
    case 403:
      return VfsError::permission_denied(std::string(shown));
    case 404:
      return VfsError::not_found(std::string(shown));
    default:
      return io_other(
          fmt::format("HTTP {:03} {} for {}", status, internal::http_reason_phrase(status), shown));
  }
}

// Adds one member to `entries`, or nothing when it is the folder itself. An href that cannot be
// resolved is an error, and the reader then gives up the whole reply.
std::expected<void, VfsError> push_href_entry(std::string_view href, bool is_collection,
                                              const WebdavUrl& base, IncludeSelf include_self,
                                              std::vector<MultistatusEntry>& entries) {
  UrlHandle handle(curl_url());
  if (!handle) return std::unexpected(VfsError::invalid_uri("Invalid WebDAV href: out of memory"));
  const std::string base_text = base.request_url();
  const std::string reference = percent_encode_where(href, href_keeps);
  CURLUcode rc = curl_url_set(handle.get(), CURLUPART_URL, base_text.c_str(), 0);
  if (rc == CURLUE_OK) rc = curl_url_set(handle.get(), CURLUPART_URL, reference.c_str(), 0);
  if (rc != CURLUE_OK) {
    return std::unexpected(
        VfsError::invalid_uri(fmt::format("Invalid WebDAV href: {}", curl_url_strerror(rc))));
  }
  auto resolved = split_url(handle.get());
  if (!resolved) {
    return std::unexpected(
        VfsError::invalid_uri(fmt::format("Invalid WebDAV href: {}", resolved.error())));
  }
  // A PROPFIND of depth 1 also reports the folder asked for. Servers differ in whether they end it
  // with "/", so "/dav/" and "/dav" must compare equal, or the folder would be listed as its own
  // child.
  if (include_self == IncludeSelf::No &&
      strip_trailing_slashes(resolved->path) == strip_trailing_slashes(base.path)) {
    return {};
  }
  // The trailing "/" is taken from the href as the server wrote it and counts as a folder even
  // when no collection element was seen.
  entries.push_back({.is_dir = is_collection || href.ends_with('/'), .url = std::move(*resolved)});
  return {};
}

namespace {

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trim_xml_space(std::string_view text) {
  while (!text.empty() && is_xml_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_xml_space(text.back())) text.remove_suffix(1);
  return text;
}

// Where the markup that begins at `text` (with "<") ends, just past its terminator; none while
// it is incomplete. A start tag's ">" may not lie inside a quoted attribute value.
std::optional<std::size_t> markup_end(std::string_view text, std::string_view terminator) {
  if (terminator != ">") {
    const std::size_t found = text.find(terminator);
    if (found == std::string_view::npos) return std::nullopt;
    return found + terminator.size();
  }
  char quote = 0;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    // In `<a t="x>y">` the ">" at index 11 lies inside the quotes and is passed over, and the one
    // at index 14 ends the tag, giving 15. A quote of the other kind inside a value is plain text.
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i + 1;
    }
  }
  return std::nullopt;
}

// Whether `attributes` (what follows a tag's name) is a list of name="value" pairs.
bool well_formed_attributes(std::string_view attributes) {
  // Each turn takes one name="value" pair off the front. The loop ends because a turn that does
  // not return removes at least the closing quote.
  while (true) {
    const std::size_t before = attributes.size();
    attributes = trim_xml_space(attributes);
    if (attributes.empty()) return true;
    if (attributes.size() == before) return false;  // no space before this attribute
    const std::size_t equals = attributes.find('=');
    if (equals == std::string_view::npos) return false;
    const std::string_view name = trim_xml_space(attributes.substr(0, equals));
    if (name.empty() || name.find_first_of("<>\"'/ \t\r\n") != std::string_view::npos) return false;
    attributes = trim_xml_space(attributes.substr(equals + 1));
    if (attributes.empty() || (attributes.front() != '"' && attributes.front() != '\'')) return false;
    const std::size_t close = attributes.find(attributes.front(), 1);
    if (close == std::string_view::npos) return false;
    // A "<" may not stand raw in an attribute value. Finding one usually means that a quote was
    // left open and the value ran into later markup.
    if (attributes.substr(1, close - 1).find('<') != std::string_view::npos) return false;
    attributes.remove_prefix(close + 1);
  }
}

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

}  // namespace

MultistatusReader::MultistatusReader(WebdavUrl base, IncludeSelf include_self)
    : base_(std::move(base)), include_self_(include_self) {}

std::unexpected<VfsError> MultistatusReader::fail(VfsError error) {
  // Keeps a copy, so that later calls of `feed` and `finish` repeat the first error instead of
  // reading on from a half-processed state.
  error_ = error;
  return std::unexpected(std::move(error));
}

// `offset_` counts the bytes already dropped from `pending_` and `at` is the place within it, so
// the sum is the position in the whole reply: 90 dropped and 12 in gives offset 102.
std::unexpected<VfsError> MultistatusReader::malformed(std::string_view what, std::size_t at) {
  return fail(xml_error(fmt::format("{} at offset {}", what, offset_ + at)));
}

std::expected<void, VfsError> MultistatusReader::feed(std::string_view bytes) {
  if (error_) return std::unexpected(*error_);
  // Counts the bytes as they arrive, not those still pending, so a long reply made of many small
  // tokens meets the limit too.
  received_ += bytes.size();
  if (received_ > kMaxPropfindReplyBytes) return fail(xml_error(kReplyTooLarge));
  pending_.append(bytes);
  // A mark split over two pieces still works: its first bytes look like text without an end, stay
  // pending and leave `offset_` at 0, so the test runs again with the next piece. Counting the
  // mark into `offset_` keeps error offsets true to the reply.
  if (offset_ == 0 && pending_.starts_with(kUtf8Bom)) {
    pending_.erase(0, kUtf8Bom.size());
    offset_ = kUtf8Bom.size();
  }
  return read_tokens();
}

std::expected<void, VfsError> MultistatusReader::read_tokens() {
  // Each kind of markup by how it begins and ends; the longer beginnings first.
  static constexpr std::pair<std::string_view, std::string_view> kMarkup[] = {
      {"<!--", "-->"}, {"<![CDATA[", "]]>"}, {"<!", ">"}, {"<?", "?>"}, {"</", ">"}, {"<", ">"}};
  // `all` and the views cut from it point into `pending_`, so nothing inside the loop may change
  // that string; it is trimmed once, after the loop.
  const std::string_view all = pending_;
  std::size_t at = 0;
  while (at < all.size()) {
    const std::string_view rest = all.substr(at);
    if (rest.front() != '<') {
      const std::size_t less = rest.find('<');
      // Text without a "<" after it may go on in the next piece. Reading "/dav/a" now and ".cbz"
      // later would give a wrong href, so it waits, up to the token limit.
      if (less == std::string_view::npos) {
        if (rest.size() > kMaxPropfindTokenBytes) return fail(xml_error(kReplyTooLarge));
        break;
      }
      if (auto read = text(rest.substr(0, less), at); !read) return read;
      at += less;
      continue;
    }
    // A beginning cut off by the end of the bytes so far could still be a longer one.
    const auto kind = std::find_if(std::begin(kMarkup), std::end(kMarkup), [&](const auto& markup) {
      return rest.starts_with(markup.first) ||
             (rest.size() < markup.first.size() && markup.first.starts_with(rest));
    });
    // The table's last beginning is "<", which any markup matches, so `kind` is always found. For
    // a pending "<!" the comment entry matches as a possible longer beginning, and the loop waits
    // for more bytes instead of taking it for a declaration.
    if (!rest.starts_with(kind->first)) break;
    const std::optional<std::size_t> end = markup_end(rest, kind->second);
    if (!end) {
      if (rest.size() > kMaxPropfindTokenBytes) return fail(xml_error(kReplyTooLarge));
      break;
    }
    const std::string_view markup = rest.substr(0, *end);
    const std::string_view begins = kind->first;
    std::expected<void, VfsError> read;
    if (begins == "<!") {
      // A document type could declare entities; no reply of a server has one.
      read = malformed("Document type declarations are not read", at);
    } else if (begins == "<![CDATA[") {
      if (open_.empty()) read = malformed("CDATA outside the root element", at);
    } else if (begins == "</") {
      // Cuts off the two bytes "</" and the final ">", so "</D:href>" gives "D:href". The start
      // tag below loses one byte on each side and may keep a "/" at its end.
      read = end_tag(markup.substr(2, markup.size() - 3), at);
    } else if (begins == "<") {
      read = start_tag(markup.substr(1, markup.size() - 2), at);
    }
    if (!read) return read;
    at += *end;
  }
  // Drops the tokens that were read and keeps the unfinished one. With 100 bytes pending and a
  // cut-off tag of 10 at the end, 90 go, `offset_` grows by 90 and the tag is tried again with the
  // next piece.
  pending_.erase(0, at);
  offset_ += at;
  return {};
}

std::expected<void, VfsError> MultistatusReader::text(std::string_view text, std::size_t at) {
  const std::string_view trimmed = trim_xml_space(text);
  // White space between elements is allowed anywhere, even outside the root, and must not use up
  // `expect_href_`, so it returns before that flag is looked at.
  if (trimmed.empty()) return {};
  if (open_.empty()) return malformed("Text outside the root element", at);
  if (expect_href_) {
    // An href that is too long is only marked here. `leave` counts its response as skipped, so one
    // odd member does not fail the listing.
    if (trimmed.size() > kMaxPropfindHrefBytes) {
      href_too_long_ = true;
    } else {
      // A reference that cannot be resolved leaves the href present but empty instead of failing
      // the reply here.
      href_ = resolve_references(trimmed).value_or("");
    }
    expect_href_ = false;
  }
  return {};
}

std::expected<void, VfsError> MultistatusReader::start_tag(std::string_view tag, std::size_t at) {
  // An element such as "<D:collection/>" has no end tag of its own, so it is entered and left at
  // once and never put on `open_`.
  const bool empty = tag.ends_with('/');
  if (empty) tag.remove_suffix(1);
  const std::size_t name_end = std::min(tag.find_first_of(" \t\r\n"), tag.size());
  const std::string_view name = tag.substr(0, name_end);
  if (name.empty() || name.find_first_of("<>\"'/=&") != std::string_view::npos ||
      !well_formed_attributes(tag.substr(name_end))) {
    return malformed("Malformed start tag", at);
  }
  // Once the root is closed, `open_` is empty while `root_seen_` stays set; that pair tells a
  // second root from the first.
  if (root_seen_ && open_.empty()) return malformed("A second root element", at);
  // At most `kMaxPropfindDepth` elements are open at a time, which bounds `open_` against a reply
  // that nests without end.
  if (open_.size() >= kMaxPropfindDepth) return fail(xml_error(kReplyTooLarge));
  root_seen_ = true;
  enter(name);
  if (empty) return leave(name);
  open_.emplace_back(name);
  return {};
}

std::expected<void, VfsError> MultistatusReader::end_tag(std::string_view tag, std::size_t at) {
  // Space may follow the name, not precede it.
  const std::string_view name = trim_xml_space(tag);
  // `open_` is the stack of element names as written, prefix included, so "</d:href>" does not
  // close "<D:href>". "</D:href >" is accepted and "</ D:href>" is not.
  if (open_.empty() || open_.back() != name || (!tag.empty() && is_xml_space(tag.front()))) {
    return malformed("Start-end tags mismatch", at);
  }
  open_.pop_back();
  return leave(name);
}

void MultistatusReader::enter(std::string_view name) {
  // Names are matched by their ending because servers choose their own namespace prefix:
  // "D:response", "d:response" and "response" all match. Each response starts with clean fields,
  // so nothing carries over from the member before it.
  if (name.ends_with("response")) {
    in_response_ = true;
    href_.reset();
    href_too_long_ = false;
    is_collection_ = false;
  } else if (name.ends_with("href") && in_response_) {
    expect_href_ = true;
  } else if (name.ends_with("resourcetype") && in_response_) {
    // Together with the test below, this makes a collection element count only inside a
    // resourcetype, which itself must lie inside a response.
    in_resourcetype_ = true;
  } else if (name.ends_with("collection") && in_resourcetype_) {
    is_collection_ = true;
  }
}

std::expected<void, VfsError> MultistatusReader::leave(std::string_view name) {
  if (name.ends_with("href")) {
    // An empty href must not leave the flag set, or the next text, such as a status line, would be
    // taken for the href.
    expect_href_ = false;
  } else if (name.ends_with("resourcetype")) {
    in_resourcetype_ = false;
  } else if (name.ends_with("response")) {
    // A member is added when its response ends, not at its href, because the resourcetype that
    // marks it as a folder may come later in the same response.
    if (href_too_long_) {
      ++skipped_;
    } else if (href_ && entries_.size() >= kMaxPropfindMembers) {
      // Reading goes on past the limit, without keeping more members, so the rest of the reply is
      // still checked for being well formed. The caller learns of the cut through `cut()`.
      cut_ = true;
    } else if (href_) {
      auto pushed = push_href_entry(*href_, is_collection_, base_, include_self_, entries_);
      if (!pushed) return fail(pushed.error());
    }
    in_response_ = false;
    href_.reset();
  }
  return {};
}

std::expected<std::vector<MultistatusEntry>, VfsError> MultistatusReader::finish() {
  if (error_) return std::unexpected(*error_);
  // Text at the end has nothing after it to end it.
  if (!pending_.empty() && pending_.front() != '<') {
    // White space after the root, such as a final newline, is still pending at this point and is
    // accepted; other text there is an error.
    if (auto read = text(pending_, 0); !read) return std::unexpected(std::move(read.error()));
    offset_ += pending_.size();
    pending_.clear();
  }
  // What is left now begins with "<" and never got its end, so the reply broke off inside a tag or
  // comment.
  if (!pending_.empty()) return malformed("Unexpected end of the reply", pending_.size());
  if (!root_seen_) return malformed("No document element found", pending_.size());
  // Elements still open mean that the reply ended between two tags. Without this test a shortened
  // listing would pass for a complete one.
  if (!open_.empty()) return malformed("Start-end tags mismatch", pending_.size());
  return std::move(entries_);
}

// Reads a body that is already whole, by the same path as a streamed one: a single `feed`, then
// `finish`.
std::expected<std::vector<MultistatusEntry>, VfsError> parse_multistatus(
    std::string_view body, const WebdavUrl& base, IncludeSelf include_self) {
  MultistatusReader reader(base, include_self);
  if (auto fed = reader.feed(body); !fed) return std::unexpected(std::move(fed.error()));
  return reader.finish();
}

VfsUri webdav_child_uri(const WebdavUrl& base, const WebdavUrl& entry) {
  // A server may name members on another host. Those get a location without user information, so
  // the folder's credentials go only to the origin they were given for.
  const bool same_origin = entry.scheme == base.scheme && entry.host == base.host &&
                           entry.effective_port() == base.effective_port();
  std::string userinfo;
  if (same_origin && !base.user.empty()) {
    // User and password are copied in their encoded form, which is how `webdav_http_url` expects
    // to find them when the child location is used.
    userinfo = base.password && !base.password->empty()
                   ? fmt::format("{}:{}@", base.user, *base.password)
                   : fmt::format("{}@", base.user);
  }
  const std::string host = entry.effective_port() == default_port(base.scheme)
                               ? entry.host
                               : fmt::format("{}:{}", entry.host, entry.effective_port());
  // The path is decoded once, since a location holds plain names: "/dav/a%20b.cbz" becomes "/dav/a
  // b.cbz", and `webdav_http_url` encodes it again for the next request.
  return VfsUri{base.scheme == "https" ? "webdavs" : "webdav",
                fmt::format("//{}{}{}", userinfo, host,
                            platform::text::percent_decode_lossy(entry.path))};
}

// ---- the range source ----

Task<std::expected<std::uint64_t, VfsError>> WebdavRangeSource::size() const {
  // The job captures copies of the members rather than `this`, so it does not depend on the source
  // object while it runs on the pool.
  auto job = [client = client_, url = url_]() -> VfsResult<std::uint64_t> {
    auto head = head_request(*client, url);
    if (!head) return std::unexpected(std::move(head.error()));
    if (!is_success(head->status)) {
      return std::unexpected(http_status_error(head->status, url.request_url()));
    }
    auto length = content_length(*head);
    // A length that is missing or unreadable must be an error here. A guess of 0 would make the
    // file look empty to whoever reads it by ranges.
    if (!length) {
      return std::unexpected(VfsError::io(IoError::make(
          IoErrorKind::InvalidData, "WebDAV HEAD did not return Content-Length")));
    }
    return *length;
  };
  co_return co_await run_blocking(std::move(job));
}

Task<std::expected<std::vector<std::uint8_t>, VfsError>> WebdavRangeSource::read_range(
    std::uint64_t start, std::uint64_t end) const {
  if (auto order = domain::vfs::check_range_order(start, end); !order) {
    co_return std::unexpected(VfsError::io(std::move(order.error())));
  }
  // Must come before the request is built: an empty range has no form in HTTP, and `end - 1` would
  // wrap for 0..0.
  if (start == end) co_return std::vector<std::uint8_t>{};
  auto job = [client = client_, url = url_, start,
              end]() -> VfsResult<std::vector<std::uint8_t>> {
    // `end` is exclusive here while the last byte of an HTTP range is inclusive, so 0..10 is sent
    // as "0-9".
    HttpRequest request{.url = url.request_url(), .range = fmt::format("{}-{}", start, end - 1)};
    RangeCollector collector(start, end);
    auto head = send(*client, with_basic_auth(std::move(request), url),
                     [&](const HttpReplyHead& reply, std::span<const std::uint8_t> piece) {
                       return collector.take(reply, piece);
                     });
    if (!head) return std::unexpected(std::move(head.error()));
    // The status comes before the collector's result, because for an error reply the collector has
    // only discarded the body and holds no bytes and no failure.
    if (!is_success(head->status)) {
      return std::unexpected(http_status_error(head->status, url.request_url()));
    }
    if (collector.failure()) return std::unexpected(std::move(*collector.failure()));
    return collector.take_bytes();
  };
  co_return co_await run_blocking(std::move(job));
}

// ---- the provider ----

WebdavProvider::WebdavProvider(WebdavScheme scheme, internal::HttpOptions options)
    : client_(std::make_shared<const HttpClient>(std::move(options))), scheme_(scheme) {}

std::string_view WebdavProvider::scheme() const {
  return scheme_ == WebdavScheme::Webdavs ? "webdavs" : "webdav";
}

bool WebdavProvider::can_handle(const VfsUri& uri) const { return uri.scheme == scheme(); }

namespace {

// A member's own name when it is a direct child of `folder` on the folder's origin: its path,
// decoded once, is the folder's (decoded once too) and one segment more. Servers encode names
// each in their own way; what they name is the decoded path.
std::optional<std::string> direct_child_name(const WebdavUrl& folder, const WebdavUrl& member) {
  if (member.scheme != folder.scheme || member.host != folder.host ||
      member.effective_port() != folder.effective_port()) {
    return std::nullopt;
  }
  // Slashes are stripped before decoding, so a trailing "%2F", which belongs to the name, is not
  // taken for the folder's ending slash.
  std::string path = platform::text::percent_decode_lossy(strip_trailing_slashes(member.path));
  const std::size_t slash = path.rfind('/');
  // For the folder "/My%20Books/" the member "/My%20Books/a.cbz" splits into "/My Books" and
  // "a.cbz" and matches. "/My%20Books/x/a.cbz" has another parent, and a name holding "%2F"
  // decodes to one segment too many; both give none.
  if (slash == std::string::npos ||
      std::string_view(path).substr(0, slash) !=
          platform::text::percent_decode_lossy(strip_trailing_slashes(folder.path))) {
    return std::nullopt;
  }
  return path.substr(slash + 1);
}

// The members of one PROPFIND Depth 1 of `url`: only direct children of the folder with names
// that can stand as a member; the others are left out with a warning naming the folder.
Task<VfsResult<std::vector<MultistatusEntry>>> list_members(
    std::shared_ptr<const HttpClient> client, WebdavUrl url, const VfsUri& folder) {
  // The URL is moved into the request below, but the filter still needs it afterwards. `folder` is
  // a reference, so the caller must keep its location alive until this task is done, as both
  // callers do by awaiting it at once.
  const WebdavUrl asked = url;
  auto reply = co_await propfind_entries(std::move(client), std::move(url), "1", IncludeSelf::No);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  std::vector<MultistatusEntry>* entries = &reply->entries;
  internal::SkippedNames skipped;
  // Members left out by the reader for their length join those left out below, so that one warning
  // covers them all.
  skipped.count(reply->skipped);
  if (reply->cut) skipped.mark_cut();
  // Relative order is kept by `erase_if`, so the members stay in the order of the server's reply.
  std::erase_if(*entries, [&](const MultistatusEntry& entry) {
    const std::optional<std::string> name = direct_child_name(asked, entry.url);
    if (!name) {
      skipped.count();
      return true;
    }
    return skipped.skip(*name);
  });
  skipped.warn(kLogTarget, folder.redacted());
  co_return std::move(*entries);
}

}  // namespace

Task<VfsResult<std::vector<VfsUri>>> WebdavProvider::list(VfsUri uri) const {
  auto url = webdav_http_url(uri);
  if (!url) co_return std::unexpected(std::move(url.error()));
  auto entries = co_await list_members(client_, *url, uri);
  if (!entries) co_return std::unexpected(std::move(entries.error()));
  std::vector<VfsUri> children;
  children.reserve(entries->size());
  // The parsed URL is the base here because it holds the credentials that the children inherit.
  for (const MultistatusEntry& entry : *entries) children.push_back(webdav_child_uri(*url, entry.url));
  log_debug(kLogTarget, "listed {} children from {}", children.size(), uri.redacted());
  co_return children;
}

Task<VfsResult<std::vector<std::pair<VfsUri, VfsMetadata>>>> WebdavProvider::list_with_metadata(
    VfsUri uri) const {
  auto url = webdav_http_url(uri);
  if (!url) co_return std::unexpected(std::move(url.error()));
  auto entries = co_await list_members(client_, *url, uri);
  if (!entries) co_return std::unexpected(std::move(entries.error()));
  std::vector<std::pair<VfsUri, VfsMetadata>> children;
  children.reserve(entries->size());
  for (const MultistatusEntry& entry : *entries) {
    // The size is 0 for files as well, because a `MultistatusEntry` is read here for its folder
    // flag and URL alone. Whoever needs a file's size must ask for it.
    children.emplace_back(webdav_child_uri(*url, entry.url),
                          VfsMetadata{.size = 0, .modified = std::nullopt, .is_dir = entry.is_dir});
  }
  log_debug(kLogTarget, "listed {} children with meta from {}", children.size(), uri.redacted());
  co_return children;
}

Task<VfsResult<VfsMetadata>> WebdavProvider::metadata(VfsUri uri) const {
  auto url = webdav_http_url(uri);
  if (!url) co_return std::unexpected(std::move(url.error()));
  auto job = [client = client_, url = *url, shown = uri.redacted()]() -> VfsResult<VfsMetadata> {
    auto head = head_request(*client, url);
    // No answer at all is the error: asking again would wait out the limits a second time.
    if (!head) return std::unexpected(std::move(head.error()));
    if (is_success(head->status)) {
      // A web server may answer the HEAD of a folder with its HTML index page, whose length and
      // type say nothing about the folder. With a trailing "/" such a reply is not believed, and
      // the PROPFIND decides.
      const bool html_for_folder = url.path.ends_with('/') &&
                                   head->header("content-type").value_or("").starts_with("text/html");
      if (!html_for_folder) {
        // Without a readable Content-Length the size is given as 0, unlike in
        // `WebdavRangeSource::size`, which fails.
        return VfsMetadata{.size = content_length(*head).value_or(0),
                           .modified = std::nullopt,
                           .is_dir = names_collection(*head)};
      }
    } else if (head->status == 401) {
      // A refused login would be refused again, so the second request is spared. Other statuses,
      // 403 among them, go on to the PROPFIND.
      return std::unexpected(http_status_error(head->status, shown));
    }
    // Servers answer a collection's HEAD with 405, 404 (Apache) or 403 (lighttpd): ask the
    // collection itself.
    auto reply = propfind_entries_blocking(*client, url, "0", IncludeSelf::Yes);
    if (!reply) return std::unexpected(std::move(reply.error()));
    // At depth 0 the reply describes the resource itself, which is why its own entry was asked for
    // with `IncludeSelf::Yes`. A well-formed reply without a member counts as not found.
    if (reply->entries.empty()) return std::unexpected(VfsError::not_found(shown));
    return VfsMetadata{.size = 0, .modified = std::nullopt, .is_dir = reply->entries.front().is_dir};
  };
  co_return co_await run_blocking(std::move(job));
}

Task<VfsResult<VfsFile>> WebdavProvider::open(VfsUri uri) const {
  auto url = webdav_http_url(uri);
  if (!url) co_return std::unexpected(std::move(url.error()));
  auto job = [client = client_, url = *url, shown = uri.redacted()]() -> VfsResult<VfsFile> {
    // A plain GET shows early whether the file can really be read: a missing file or a refused
    // login fails here and not at the first range.
    HttpRequest request{.url = url.request_url()};
    std::size_t discarded = 0;
    // Only the head matters: the transfer is dropped at the first piece of a file's body.
    auto head = send(*client, with_basic_auth(std::move(request), url),
                     [&](const HttpReplyHead& reply, std::span<const std::uint8_t> piece) {
                       return is_success(reply.status) ? BodyAction::Stop
                                                       : discard(discarded, piece.size());
                     });
    if (!head) return std::unexpected(std::move(head.error()));
    if (!is_success(head->status)) return std::unexpected(http_status_error(head->status, shown));
    if (names_collection(*head)) return std::unexpected(VfsError::not_a_file(shown));
    // The source shares the provider's client, so it stays usable after the provider is gone, and
    // it keeps the URL with its credentials for later reads.
    return VfsFile(VfsFile::RandomAccess{std::make_shared<WebdavRangeSource>(url, client)});
  };
  co_return co_await run_blocking(std::move(job));
}

}  // namespace tolvane::infrastructure::vfs
