/*
 * Carries an HTTP request through libcurl and turns its callbacks into a reply head and a run of
 * body pieces. `perform` sets up an easy handle from the request and the client's limits; while
 * `curl_easy_perform` blocks, `on_header` gathers header lines and `on_write` passes body pieces
 * to the caller's handler, both writing to one `Transfer` on `perform`'s stack. Whether the result
 * is a head or an error text is decided afterwards, from libcurl's code, the status and whether
 * the handler stopped the transfer. Requests have the client's share handle in common, so the
 * client must outlive them.
 */
#include "infrastructure/vfs/internal/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <mutex>
#include <stdexcept>

namespace tolvane::infrastructure::vfs::internal {

namespace {

// libcurl's global set-up, once per process; it is never torn down (other threads may still use
// the library at exit).
void ensure_curl_initialised() {
  // The static keeps the first result, so after a failed set-up each later call throws again
  // without a new attempt.
  static const CURLcode initialised = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (initialised != CURLE_OK) throw std::runtime_error(curl_easy_strerror(initialised));
}

// Takes line ends off the back only, which is enough for a header line: "\r\n" alone becomes
// empty. The result points into the caller's text.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

// State of one `perform` call, reached by both callbacks through their user pointer. `on_body` and
// `easy` are borrowed; `stopped` tells a stop the handler asked for from a real write failure.
struct Transfer {
  const BodyHandler* on_body = nullptr;
  CURL* easy = nullptr;
  HttpReplyHead head{};
  bool stopped = false;
};

// Header lines of every reply come here, interim and redirect replies included: a status line
// starts the head anew, so that what is left is the final reply's.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  // The reset also puts the status back to 0; `on_write` and the end of `perform` fill it in from
  // libcurl.
  if (line.starts_with("HTTP/")) {
    transfer.head = {};
    return line.size();
  }
  const std::string_view trimmed = trim(line);
  const std::size_t colon = trimmed.find(':');
  // The blank line that ends the headers is skipped, not refused: returning anything but the full
  // length would make libcurl abort the transfer.
  if (trimmed.empty() || colon == std::string_view::npos) return line.size();
  std::string name(trim(trimmed.substr(0, colon)));
  // `tolower` is undefined for negative values, hence the `unsigned char` parameter.
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  transfer.head.headers.emplace_back(std::move(name), std::string(trim(trimmed.substr(colon + 1))));
  return line.size();
}

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  long status = 0;
  // The handler must see the status with the first piece, and `on_header` does not parse it. Error
  // replies' bodies come through here too, so a handler has to look at `head.status` before using
  // the bytes.
  curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
  transfer.head.status = static_cast<std::uint16_t>(status);
  const std::span<const std::uint8_t> piece(reinterpret_cast<const std::uint8_t*>(data),
                                            size * count);
  if ((*transfer.on_body)(transfer.head, piece) == BodyAction::Stop) {
    transfer.stopped = true;
    // Makes `curl_easy_perform` return CURLE_WRITE_ERROR, which `perform` accepts because
    // `stopped` is set.
    return CURL_WRITEFUNC_ERROR;
  }
  return piece.size();
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct HeaderListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

// The share handle and one lock per kind of data it shares.
struct HttpClient::Share {
  CURLSH* handle = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  // The access kind is ignored, so shared reads take the mutex exclusively too. `data` indexes the
  // array directly, which is why it has CURL_LOCK_DATA_LAST elements.
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Share*>(user)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Share*>(user)->locks[data].unlock();
  }
};

HttpClient::HttpClient(HttpOptions options)
    : options_(std::move(options)), share_(std::make_unique<Share>()) {
  ensure_curl_initialised();
  share_->handle = curl_share_init();
  if (share_->handle == nullptr) throw std::runtime_error("curl_share_init failed");
  curl_share_setopt(share_->handle, CURLSHOPT_LOCKFUNC, &Share::lock);
  curl_share_setopt(share_->handle, CURLSHOPT_UNLOCKFUNC, &Share::unlock);
  // The callbacks get the heap address of the `Share`, which stays put for the client's whole
  // life.
  curl_share_setopt(share_->handle, CURLSHOPT_USERDATA, share_.get());
  for (curl_lock_data data :
       {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION}) {
    curl_share_setopt(share_->handle, CURLSHOPT_SHARE, data);
  }
}

HttpClient::~HttpClient() {
  // Runs before `share_` is destroyed, so the mutexes still exist if libcurl locks during the
  // clean-up.
  if (share_ && share_->handle != nullptr) curl_share_cleanup(share_->handle);
}

std::expected<HttpReplyHead, std::string> HttpClient::perform(const HttpRequest& request,
                                                              const BodyHandler& on_body) const {
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return std::unexpected(std::string("curl_easy_init failed"));
  CURL* handle = easy.get();
  Transfer transfer{.on_body = &on_body, .easy = handle};
  std::array<char, CURL_ERROR_SIZE> error{};

  curl_slist* list = nullptr;
  for (const std::string& line : request.headers) {
    curl_slist* appended = curl_slist_append(list, line.c_str());
    // A failed append leaves the old list untouched and still owned here, since `headers` takes it
    // over only after the loop.
    if (appended == nullptr) {
      curl_slist_free_all(list);
      return std::unexpected(std::string("curl_slist_append failed"));
    }
    list = appended;
  }
  const std::unique_ptr<curl_slist, HeaderListDeleter> headers(list);

  const auto set = [&](auto option, auto value) { return curl_easy_setopt(handle, option, value); };
  CURLcode setup = CURLE_OK;
  // Keeps the first failure only; later options are still set, but the request is not sent.
  const auto check = [&](CURLcode code) {
    if (setup == CURLE_OK) setup = code;
  };
  check(set(CURLOPT_URL, request.url.c_str()));
  check(set(CURLOPT_SHARE, share_->handle));
  // Keeps libcurl from using signals for timeouts, which would disturb a process with several
  // threads.
  check(set(CURLOPT_NOSIGNAL, 1L));
  // HTTP/1.1 also over TLS: lighttpd's HTTP/2 streams of refused requests sometimes break off
  // before their status arrives, and ranged reads gain nothing from multiplexing.
  check(set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)));
  check(set(CURLOPT_ERRORBUFFER, error.data()));
  check(set(CURLOPT_PROTOCOLS_STR, "http,https"));
  // The first URL and redirect targets are limited separately; without this line a redirect could
  // lead to another scheme, such as FTP.
  check(set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https"));
  check(set(CURLOPT_FOLLOWLOCATION, 1L));
  check(set(CURLOPT_MAXREDIRS, options_.limits.max_redirects));
  check(set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.limits.connect.count())));
  check(set(CURLOPT_LOW_SPEED_LIMIT, 1L));
  check(set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(options_.limits.stall.count())));
  check(set(CURLOPT_SSL_VERIFYPEER, 1L));
  check(set(CURLOPT_SSL_VERIFYHOST, 2L));
  if (options_.ca_file) check(set(CURLOPT_CAINFO, options_.ca_file->c_str()));
  check(set(CURLOPT_HEADERFUNCTION, &on_header));
  check(set(CURLOPT_HEADERDATA, &transfer));
  check(set(CURLOPT_WRITEFUNCTION, &on_write));
  check(set(CURLOPT_WRITEDATA, &transfer));
  if (headers) check(set(CURLOPT_HTTPHEADER, headers.get()));
  if (request.credentials) {
    check(set(CURLOPT_HTTPAUTH, static_cast<unsigned long>(CURLAUTH_BASIC)));
    check(set(CURLOPT_USERNAME, request.credentials->user.c_str()));
    check(set(CURLOPT_PASSWORD, request.credentials->password.c_str()));
  }
  if (request.range) check(set(CURLOPT_RANGE, request.range->c_str()));
  // Other requests have no total limit, as a long download may rightly take longer; the connect
  // and stall limits still apply.
  if (request.whole_reply) {
    check(set(CURLOPT_TIMEOUT_MS, static_cast<long>(options_.limits.whole_reply.count())));
  }
  // A custom request changes only the method word, and libcurl would then wait for a body that a
  // HEAD reply never has.
  if (request.method == "HEAD") {
    check(set(CURLOPT_NOBODY, 1L));
  } else if (request.method != "GET") {
    check(set(CURLOPT_CUSTOMREQUEST, request.method.c_str()));
  }
  if (!request.body.empty()) {
    // libcurl does not copy this body; `request` outlives the blocking call. The explicit size
    // lets the body hold zero bytes. A custom method set above, such as PROPFIND, still replaces
    // the POST this option implies.
    check(set(CURLOPT_POSTFIELDS, request.body.data()));
    check(set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size())));
  }
  if (setup != CURLE_OK) return std::unexpected(std::string(curl_easy_strerror(setup)));

  const CURLcode done = curl_easy_perform(handle);
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  // An error reply's status decides, even when its body broke off (servers close such streams
  // early over HTTP/2): nothing of that body is used.
  const bool error_reply = status >= 300;
  // A 200 cut short by the handler succeeds, a 206 that stalls is an error, and a 404 whose body
  // breaks off still returns its head. With no reply at all the status is 0, so the error is
  // reported.
  if (done != CURLE_OK && !(done == CURLE_WRITE_ERROR && transfer.stopped) && !error_reply) {
    return std::unexpected(error[0] != '\0' ? std::string(error.data())
                                            : std::string(curl_easy_strerror(done)));
  }
  // Set again here because a reply without a body, such as to HEAD, never reaches `on_write`.
  transfer.head.status = static_cast<std::uint16_t>(status);
  return std::move(transfer.head);
}

// Compares exactly against the lower-cased names: "etag" matches, "ETag" never does. The view
// points into this head and must not outlive it.
std::optional<std::string_view> HttpReplyHead::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key == name) return value;
  }
  return std::nullopt;
}

std::string_view http_reason_phrase(std::uint16_t status) {
  struct Reason {
    std::uint16_t status;
    std::string_view phrase;
  };
  static constexpr Reason kReasons[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  // A code missing from the table, such as 306 or 0, falls through to the placeholder. The views
  // refer to string literals, so callers may keep them.
  for (const Reason& reason : kReasons) {
    if (reason.status == status) return reason.phrase;
  }
  return "<unknown status code>";
}

}  // namespace tolvane::infrastructure::vfs::internal
