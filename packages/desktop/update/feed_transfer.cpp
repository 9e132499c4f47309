/*
 * Fetches the release list as text and a package as a verified file, both over curl. Each transfer
 * starts in open_transfer(), which refuses a bad address before any connection, and runs in
 * perform(), which turns curl errors and statuses other than 200 into messages. Received data goes
 * through a callback into a sink on the caller's stack; a callback that refuses data leaves its
 * reason there for perform() to report. A package is hashed while it is written to a staged file
 * and gets its real name after size and digest match the release list.
 */
#include "desktop/update/feed_transfer.hpp"

#include <array>
#include <memory>
#include <mutex>
#include <system_error>

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/evp.h>

#include "platform/files/staged_file.hpp"

namespace tolvane::desktop::update {
namespace {

namespace fs = std::filesystem;

// A package download has no overall time limit, so that slow lines can finish; it is given up when
// it stays below this rate for the stall timeout.
constexpr long kStallBytesPerSecond = 1024;
// Large reads keep the per-call overhead of hashing and writing small.
constexpr long kReceiveBufferBytes = 512 * 1024;

// curl's global setup must run once and before the first handle. call_once also makes a second
// thread wait until the first has finished it.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

struct DigestDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using Digest = std::unique_ptr<EVP_MD_CTX, DigestDeleter>;

// Lower case with leading zeros, so byte 10 gives "0a" and a SHA-256 gives 64 characters. Digests
// are compared as text, so the listed one must have the same form.
std::string hex(const unsigned char* bytes, unsigned length) {
  std::string out;
  out.reserve(length * 2);
  for (unsigned i = 0; i < length; ++i) out += fmt::format("{:02x}", bytes[i]);
  return out;
}

// Returns null if the context cannot be made or started, so the caller needs a single test.
Digest new_sha256() {
  Digest digest(EVP_MD_CTX_new());
  if (digest && EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1) digest.reset();
  return digest;
}

// Ends the computation; the context takes no more data afterwards.
std::string finish_sha256(EVP_MD_CTX* digest) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> bytes{};
  unsigned length = 0;
  EVP_DigestFinal_ex(digest, bytes.data(), &length);
  return hex(bytes.data(), length);
}

// The prefix alone would let "127.0.0.1.example" through, so the rest must consist of digits and
// dots. IPv6 loopback is accepted with or without its brackets.
bool is_loopback_host(std::string_view host) {
  if (host == "localhost" || host == "::1" || host == "[::1]") return true;
  // 127.0.0.0/8, written as curl normalises it.
  return host.starts_with("127.") &&
         host.find_first_not_of("0123456789.") == std::string_view::npos;
}

// A handle set up for `url` with the checks every transfer shares.
std::expected<CurlHandle, std::string> open_transfer(const std::string& url,
                                                     const TransferOptions& options) {
  // Both the list and the package pass here, so neither is requested from an address that breaks
  // the rule on https.
  if (auto problem = feed_url_problem(url)) return std::unexpected(*problem);
  init_curl_once();
  CurlHandle handle(curl_easy_init());
  if (!handle) return std::unexpected(std::string("cannot start an HTTP transfer"));
  CURL* curl = handle.get();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect could lead to an address that feed_url_problem() never saw. It is not followed, and
  // perform() then reports its 3xx status as a failure.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  // The value 2 requires the certificate to name the host; the line above checks who signed it.
  // Both are needed.
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (options.ca_file) curl_easy_setopt(curl, CURLOPT_CAINFO, options.ca_file->c_str());
  // The option takes milliseconds and the timeout counts seconds, so 10 becomes 10000.
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(options.connect_timeout.count() * 1000));
  // Keeps curl from using signals for its timeouts, which would disturb a program with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "Tolvane-updater");
  return handle;
}

// Runs the transfer; fails with curl's text (with `detail` when the write callback stopped it)
// or the HTTP status of an answer other than 200. The address stays out of the text: it holds the
// installation's id, and the text reaches the settings page (the check logs the feed's address).
std::expected<void, std::string> perform(CURL* curl,
                                         const std::optional<std::string>& stopped_because) {
  std::array<char, CURL_ERROR_SIZE> message{};
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, message.data());
  const CURLcode code = curl_easy_perform(curl);
  // The reason is taken by reference because it is still empty when perform() is called; the
  // callback fills it in during the transfer. Without it the user would read curl's general write
  // error.
  if (code == CURLE_WRITE_ERROR && stopped_because) return std::unexpected(*stopped_because);
  if (code != CURLE_OK) {
    const char* text = message[0] != '\0' ? message.data() : curl_easy_strerror(code);
    return std::unexpected(std::string(text));
  }
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // curl counts an error page as a successful transfer, so the status must be checked here. By
  // then the page's body has already gone through the callback, and the caller discards it on
  // failure.
  if (status != 200) return std::unexpected(fmt::format("the server answered HTTP {}", status));
  return {};
}

struct TextSink {
  std::string body;
  std::optional<std::string> stopped_because;
};

std::size_t append_text(char* data, std::size_t size, std::size_t count, void* user) {
  auto& sink = *static_cast<TextSink*>(user);
  const std::size_t length = size * count;
  // Tested before appending, so the body never grows past the limit; a list of exactly the limit
  // is accepted. Returning 0 for data that did arrive makes curl stop the transfer.
  if (sink.body.size() + length > kMaxReleaseListBytes) {
    sink.stopped_because = fmt::format("release list is larger than {} bytes",
                                       kMaxReleaseListBytes);
    return 0;
  }
  sink.body.append(data, length);
  return length;
}

// Borrows the file and the digest, which must outlive the transfer. received never exceeds limit.
struct PackageSink {
  platform::files::StagedFile* file;
  EVP_MD_CTX* digest;
  std::uint64_t limit;
  std::uint64_t received = 0;
  std::optional<std::string> stopped_because;
};

std::size_t write_package(char* data, std::size_t size, std::size_t count, void* user) {
  auto& sink = *static_cast<PackageSink*>(user);
  const std::size_t length = size * count;
  // Written as a subtraction so that it cannot overflow; received is at most limit, so the
  // difference does not wrap. With a limit of 100 and 90 received, 10 more bytes pass and 11 are
  // refused.
  if (length > sink.limit - sink.received) {
    sink.stopped_because = fmt::format("download is longer than the listed {} bytes", sink.limit);
    return 0;
  }
  if (auto written = sink.file->write(std::string_view(data, length)); !written) {
    sink.stopped_because = fmt::format("cannot write the download: {}", written.error());
    return 0;
  }
  // Hashing chunk by chunk means the package is never held in memory as a whole or read back from
  // disk.
  EVP_DigestUpdate(sink.digest, data, length);
  sink.received += length;
  return length;
}

}  // namespace

// Gives nothing when the address may be used and otherwise a message for the user. https is
// accepted for any host, http for loopback hosts alone.
std::optional<std::string> feed_url_problem(std::string_view url) {
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  if (!parsed) return "cannot parse an address";
  // The view need not end in a null character, which curl expects.
  const std::string text(url);
  if (curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
    return fmt::format("bad update feed address \"{}\"", url);
  }
  char* scheme = nullptr;
  char* host = nullptr;
  curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0);
  curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0);
  // curl allocates both strings, so they are copied and then released with curl_free. A part that
  // could not be read stays null, becomes empty and matches no accepted scheme.
  const std::string scheme_text = scheme != nullptr ? scheme : "";
  const std::string host_text = host != nullptr ? host : "";
  curl_free(scheme);
  curl_free(host);
  if (scheme_text == "https") return std::nullopt;
  if (scheme_text == "http" && is_loopback_host(host_text)) return std::nullopt;
  if (scheme_text == "http") {
    return fmt::format("update feed address \"{}\" is plain http to a host other than this "
                       "machine; updates are fetched over https",
                       url);
  }
  return fmt::format("update feed address \"{}\" is not https", url);
}

std::expected<std::string, std::string> fetch_text(const std::string& url,
                                                   const TransferOptions& options) {
  auto handle = open_transfer(url, options);
  if (!handle) return std::unexpected(std::move(handle.error()));
  CURL* curl = handle->get();
  TextSink sink;
  // Limits the whole transfer, unlike the stall rule for packages, since a list is small and
  // should arrive quickly.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS,
                   static_cast<long>(options.feed_timeout.count() * 1000));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_text);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  if (auto done = perform(curl, sink.stopped_because); !done) {
    return std::unexpected(std::move(done.error()));
  }
  return std::move(sink.body);
}

std::expected<void, std::string> download_package(const std::string& url, const fs::path& folder,
                                                  const ExpectedPackage& expected,
                                                  const TransferOptions& options) {
  auto handle = open_transfer(url, options);
  if (!handle) return std::unexpected(std::move(handle.error()));
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) {
    return std::unexpected(
        fmt::format("cannot create the package folder {}: {}", folder.string(), error.message()));
  }
  // Staged in the target folder itself under a hidden name, so an unfinished download is never
  // found under a package's name.
  auto file = platform::files::StagedFile::create(folder, ".download-");
  if (!file) return std::unexpected(fmt::format("cannot create the download: {}", file.error()));
  Digest digest = new_sha256();
  if (!digest) return std::unexpected(std::string("cannot start SHA-256"));

  CURL* curl = handle->get();
  PackageSink sink{.file = &*file, .digest = digest.get(), .limit = expected.size, .received = 0,
                   .stopped_because = std::nullopt};
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, kStallBytesPerSecond);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.stall_timeout.count()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_package);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  if (auto done = perform(curl, sink.stopped_because); !done) {
    return std::unexpected(std::move(done.error()));
  }
  // write_package() has already refused anything too long, so what is caught here is a body that
  // ended early.
  if (sink.received != expected.size) {
    return std::unexpected(fmt::format("download is {} bytes, the release list says {}",
                                       sink.received, expected.size));
  }
  if (const std::string actual = finish_sha256(digest.get()); actual != expected.sha256) {
    return std::unexpected(fmt::format("download does not match its SHA-256 (got {}, listed {})",
                                       actual, expected.sha256));
  }
  // An older copy of this package, from an earlier run, gives way to the one just verified.
  fs::remove(folder / expected.file_name, error);
  // The file gets its listed name here, after both checks, so a failed download never appears
  // under it.
  auto published = file->publish([&](unsigned) { return expected.file_name; }, 1);
  if (!published) {
    return std::unexpected(fmt::format("cannot keep the download: {}", published.error()));
  }
  return {};
}

// The one-call form for bytes already in memory, written in the same hex form that the download
// check compares.
std::string sha256_hex(std::span<const std::uint8_t> bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
  return hex(digest.data(), length);
}

}  // namespace tolvane::desktop::update
