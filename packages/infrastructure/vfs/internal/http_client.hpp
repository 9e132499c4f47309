#pragma once

// A small blocking HTTP(S) client over libcurl for the WebDAV provider. One `HttpClient` holds a
// libcurl share handle (connections, resolved names and TLS sessions), so that the requests of
// every copy of its handle reuse one pool of connections; each request runs on an easy handle of
// its own, on the calling thread (the provider calls it from the runtime's blocking pool).
//
// TLS certificates and host names are always verified, against the system's authorities or the
// file `HttpOptions::ca_file`. Credentials go to libcurl as user name and password for Basic
// authentication, sent with the first request and never to another host after a redirect; they
// never appear in a URL, an error text or a log line. Thread-safe.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvane::infrastructure::vfs::internal {

struct HttpLimits {
  // Until the connection (and TLS) is set up.
  std::chrono::milliseconds connect{15'000};
  // A transfer below one byte a second for this long is aborted; whole seconds.
  std::chrono::seconds stall{30};
  // For the whole of a request whose reply is small (a listing, a HEAD), however steadily it
  // comes: the requests that ask for it carry `HttpRequest::whole_reply`.
  std::chrono::milliseconds whole_reply{60'000};
  long max_redirects = 10;
};

struct HttpOptions {
  HttpLimits limits;
  // A file of trusted authorities, used instead of the system's when set.
  std::optional<std::string> ca_file;
};

struct HttpCredentials {
  std::string user;
  std::string password;
};

struct HttpRequest {
  // "GET", "HEAD" (no body read) or any other method, sent as written.
  std::string method = "GET";
  // Absolute, without user information.
  std::string url{};
  // "Name: value" lines.
  std::vector<std::string> headers{};
  std::string body{};
  std::optional<HttpCredentials> credentials{};
  // The value of a Range header after "bytes=" ("0-99"); none sends no Range.
  std::optional<std::string> range{};
  // Whether the whole exchange must end within `HttpLimits::whole_reply`.
  bool whole_reply = false;
};

// The status line and headers of the final reply (after redirects).
struct HttpReplyHead {
  std::uint16_t status = 0;
  // Names lower-cased, values trimmed, in the order received.
  std::vector<std::pair<std::string, std::string>> headers{};

  // The first header named `name` (lower case).
  [[nodiscard]] std::optional<std::string_view> header(std::string_view name) const;
};

// What a body handler wants after a piece of the body.
enum class BodyAction : std::uint8_t { Continue, Stop };

// Called with each piece of the final reply's body as it arrives, the head already known.
// `Stop` ends the transfer at once (the connection is then dropped), which `perform` reports as
// a success.
using BodyHandler = std::function<BodyAction(const HttpReplyHead&, std::span<const std::uint8_t>)>;

class HttpClient {
 public:
  // Throws std::runtime_error when libcurl cannot make its share handle (out of memory).
  explicit HttpClient(HttpOptions options = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends `request` and hands the body to `on_body`. Blocks. The head on success (whatever its
  // status), or libcurl's error text when the request could not be sent or the reply not read
  // (connection, TLS, name resolution, a broken or stalled transfer).
  [[nodiscard]] std::expected<HttpReplyHead, std::string> perform(const HttpRequest& request,
                                                                  const BodyHandler& on_body) const;

  [[nodiscard]] const HttpOptions& options() const { return options_; }

 private:
  struct Share;

  HttpOptions options_;
  std::unique_ptr<Share> share_;
};

// The standard reason phrase of an HTTP status ("Not Found"), or "<unknown status code>".
[[nodiscard]] std::string_view http_reason_phrase(std::uint16_t status);

}  // namespace tolvane::infrastructure::vfs::internal
