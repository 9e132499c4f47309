/*
 * Answers the requests of a Wi-Fi transfer run and carries an upload from its request to a saved
 * file. `serve_requests` clears stale files, then gives the HTTP server a handler built on
 * `answer`, which checks the token and picks the route. An upload goes through `handle_upload` to
 * `receive_upload`, which streams the body into an `IncomingFile`, through the multipart parser or
 * directly. That object needs the name first, then the bytes, then `publish`; a refusal set on the
 * way ends the reading and becomes the JSON error reply. The name functions turn a received name
 * into one that fits the byte limit, numbered when taken.
 */
#include "core/services/wifi_upload_protocol.hpp"

#include <algorithm>
#include <chrono>
#include <array>
#include <functional>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/services/internal/multipart_file_parser.hpp"
#include "core/services/wifi_upload_texts.hpp"
#include "domain/entities/utc_time.hpp"
#include "platform/files/staged_file.hpp"
#include "platform/logging/log.hpp"
#include "platform/text/utf8.hpp"

namespace tolvane::core::services {

using infrastructure::http::BodyError;
using infrastructure::http::Exchange;
using infrastructure::http::Request;
using infrastructure::http::Response;
using platform::runtime::Task;

namespace {

// Content types, by how the value is matched (case-sensitive, as sent).
constexpr std::array<std::string_view, 3> kContentTypesContained = {
    "multipart/form-data", "application/octet-stream", "application/zip"};
constexpr std::array<std::string_view, 3> kContentTypePrefixes = {"application/", "image/",
                                                                  "text/"};
constexpr std::string_view kMultipartType = "multipart/form-data";
constexpr std::string_view kBoundaryParameter = "boundary";
// The equals sign is part of the marker, so the extended form "filename*=" does not match.
constexpr std::string_view kFileNameParameter = "filename=";
// Used when a raw body brings no name; its extension is an accepted one, so such an upload passes
// the extension check.
constexpr std::string_view kRawUploadName = "upload.zip";
// The characters that cannot stand in a file name on the systems uploads come from.
constexpr std::string_view kReplacedCharacters = "<>:/\\|?*\"";
constexpr std::string_view kShortenedMark = "...";
constexpr std::string_view kUnnamedPrefix = "unnamed_file";
// Numbered names tried before the save gives up on a crowded folder.
constexpr unsigned kNameAttempts = 10000;

constexpr std::string_view kJson = "application/json";
constexpr std::string_view kJsonUtf8 = "application/json; charset=utf-8";
constexpr std::string_view kHtml = "text/html; charset=utf-8";
constexpr std::string_view kPlainText = "text/plain; charset=UTF-8";


// Changes ASCII letters and leaves other bytes alone, whatever the locale, so the bytes of a
// multi-byte UTF-8 character survive.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The size test must come first: `std::equal` reads as many characters of `text` as `prefix` has.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(),
                    [](char a, char b) { return ascii_lower(a) == ascii_lower(b); });
}

std::string_view trim_white_space(std::string_view text) {
  constexpr std::string_view kWhiteSpace = " \t\r\n\f\v";
  const std::size_t first = text.find_first_not_of(kWhiteSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kWhiteSpace) - first + 1);
}

// Strips repeated quotes from both ends independently; they need not be paired, so `""a.zip"`
// gives `a.zip`.
std::string_view trim_all(std::string_view text, char quote) {
  while (!text.empty() && text.front() == quote) text.remove_prefix(1);
  while (!text.empty() && text.back() == quote) text.remove_suffix(1);
  return text;
}

// The text after the first `marker` up to a second one or the end.
std::optional<std::string_view> after_first(std::string_view text, std::string_view marker) {
  const std::size_t at = text.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view rest = text.substr(at + marker.size());
  // Without a second marker `find` gives npos and `substr` keeps the whole rest. The result is a
  // view into `text`, which must outlive it.
  return rest.substr(0, rest.find(marker));
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && starts_with_ignoring_case(a, b);
}

// The boundary parameter of a Content-Type value, read as MIME parameters are: "; name=value"
// after the media type, the name in any case, the value a token or a quoted string (its
// backslash escapes decoded), other parameters before or after it. Empty when there is none.
std::string multipart_boundary(std::string_view content_type) {
  constexpr std::string_view kSpace = " \t";
  // `at` stands on the ";" before the next parameter. For `multipart/form-data; charset=x;
  // boundary="a;b"` the first pass reads charset and moves on, the second returns `a;b`.
  std::size_t at = content_type.find(';');
  while (at != std::string_view::npos) {
    const std::size_t name_start = content_type.find_first_not_of(kSpace, at + 1);
    if (name_start == std::string_view::npos) break;
    const std::size_t equals = content_type.find_first_of("=;", name_start);
    if (equals == std::string_view::npos) break;
    // A parameter without a value, as in "; x; boundary=b", meets ";" before "=". The scan
    // restarts at that ";" so that "x; boundary" is not taken for a name.
    if (content_type[equals] == ';') {
      at = equals;
      continue;
    }
    const std::string_view name =
        trim_white_space(content_type.substr(name_start, equals - name_start));
    std::string value;
    std::size_t end = equals + 1;
    if (end < content_type.size() && content_type[end] == '"') {
      // Starts after the opening quote and stops on the closing one, or at the end of the header,
      // in which case the text so far is the value.
      for (++end; end < content_type.size() && content_type[end] != '"'; ++end) {
        // Stepping over the backslash adds the next character as it is, so an escaped quote joins
        // the value instead of ending the loop.
        if (content_type[end] == '\\' && end + 1 < content_type.size()) ++end;
        value += content_type[end];
      }
    } else {
      // `min` turns npos into the header's length. An "=" that ends the header therefore gives an
      // empty value, not a read past the end.
      end = std::min(content_type.find_first_of("; \t", end), content_type.size());
      value = content_type.substr(equals + 1, end - equals - 1);
    }
    // The first boundary parameter decides, even when its value is empty; the caller treats that
    // like a missing one.
    if (equals_ignoring_case(name, kBoundaryParameter)) return value;
    // The search goes on from the end of the value, so a ";" inside a quoted string does not start
    // a parameter.
    at = content_type.find(';', end);
  }
  return {};
}

// The full types may stand anywhere in the value, the prefixes just at its start. An empty value,
// which stands for a missing header, matches neither and is refused.
bool is_accepted_content_type(std::string_view value) {
  return std::any_of(kContentTypesContained.begin(), kContentTypesContained.end(),
                     [&](std::string_view type) { return value.contains(type); }) ||
         std::any_of(kContentTypePrefixes.begin(), kContentTypePrefixes.end(),
                     [&](std::string_view prefix) { return value.starts_with(prefix); });
}

// Compares exactly, so the extension must already be lower case, as `upload_extension` returns it.
// An empty extension is not in the list and fails.
bool is_accepted_extension(std::string_view extension) {
  return std::find(kAcceptedUploadExtensions.begin(), kAcceptedUploadExtensions.end(),
                   extension) != kAcceptedUploadExtensions.end();
}

// Whether the code point starting at `lead` (valid UTF-8) is a control character: C0, DEL or C1.
std::size_t control_character_length(std::string_view text, std::size_t at) {
  // The result is the number of bytes the control character takes, 0 when it is none. U+0085 is
  // the bytes C2 85 and gives 2; the no-break space, C2 A0, lies past the C1 range and gives 0.
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x20 || lead == 0x7f) return 1;
  if (lead == 0xc2 && at + 1 < text.size()) {
    const auto next = static_cast<unsigned char>(text[at + 1]);
    if (next >= 0x80 && next <= 0x9f) return 2;
  }
  return 0;
}

// `stem` and `tail`, the stem cut at a character boundary and marked "..." when both together
// would be longer than a saved name may be. `tail` must leave room for the mark.
std::string fit_name(std::string_view stem, std::string_view tail) {
  if (stem.size() + tail.size() <= kMaxSavedNameBytes) {
    return std::string(stem) + std::string(tail);
  }
  // With the tail ".zip" the cut starts at 255 - 3 - 4 = 248. The stem is longer than that here,
  // so `stem[cut]` exists. The loop below steps back while the byte at the cut continues a
  // character: if a two-byte character fills bytes 247 and 248, the cut moves to 247 and the name
  // has 254 bytes.
  std::size_t cut = kMaxSavedNameBytes - kShortenedMark.size() - tail.size();
  while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xc0) == 0x80) --cut;
  return std::string(stem.substr(0, cut)) + std::string(kShortenedMark) + std::string(tail);
}

// The name split before its last dot, when the extension there leaves room for `reserved`
// bytes, the mark and at least one byte of the stem.
std::pair<std::string_view, std::string_view> split_extension(std::string_view name,
                                                              std::size_t reserved) {
  // `name.size() - dot` counts the dot too. With nothing reserved the extension may take up to 251
  // bytes with its dot, since 251 + 3 stays below 255. A longer one is treated as part of the
  // stem, which keeps the subtraction in `fit_name` from wrapping below zero.
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos ||
      name.size() - dot + reserved + kShortenedMark.size() >= kMaxSavedNameBytes) {
    return {name, {}};
  }
  return {name.substr(0, dot), name.substr(dot)};
}

// With the `replace` handler, invalid UTF-8 becomes U+FFFD. The default handler would throw, and
// system error messages placed in a reply need not be UTF-8.
std::string json_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string timestamp_now() {
  return domain::entities::format_rfc3339_utc(std::chrono::system_clock::now());
}

// A refused upload: the status and the error text of its reply.
struct Refusal {
  int status = 400;
  std::string message;
};

// What was really stored: the name after cleaning and numbering, and the count of bytes written.
struct SavedFile {
  std::string name;
  std::uint64_t size = 0;
};

// The file of one upload on its way to the target folder: checked when its name is known,
// written while the body arrives, named when complete. A refusal stops the writing; the
// temporary file goes with the object unless published.
class IncomingFile final : public internal::MultipartFileParser::Sink {
 public:
  IncomingFile(const std::filesystem::path& folder, const platform::files::StagedFileSet& staged,
               const PhoneTexts& texts)
      : folder_(folder), staged_(staged), texts_(texts) {}

  // The extension is checked before the disk is touched, so a refused name creates neither the
  // folder nor a temporary file. On success `file_` is set, which the later steps rely on.
  void begin_file(std::string_view received_name) override {
    received_name_ = received_name;
    const std::string extension = upload_extension(received_name);
    if (!is_accepted_extension(extension)) {
      refuse(400, std::string(texts_.unsupported_format) + extension);
      return;
    }
    std::error_code error;
    // An existing folder is no error here; `error` is set when the folder cannot be made, for
    // instance because a plain file has its name.
    std::filesystem::create_directories(folder_, error);
    if (error) {
      refuse(500, std::string(texts_.folder_failed) + error.message());
      return;
    }
    auto staged = staged_.create(folder_, kIncomingPrefix);
    if (!staged) {
      refuse(500, std::string(texts_.save_failed) + staged.error());
      return;
    }
    file_.emplace(std::move(*staged));
  }

  void file_bytes(std::string_view bytes) override {
    // Bytes that come after a refusal are dropped quietly; the refusal already holds the first
    // cause.
    if (!file_ || refusal_) return;
    if (auto written = file_->write(bytes); !written) {
      refuse(500, std::string(texts_.save_failed) + written.error());
      return;
    }
    // Counted after the write succeeded, so the size reported later is that of the bytes handed to
    // the file.
    size_ += bytes.size();
  }

  [[nodiscard]] const std::optional<Refusal>& refusal() const { return refusal_; }

  // Names the complete file: the cleaned name, or the first numbered one not taken.
  [[nodiscard]] std::expected<SavedFile, Refusal> publish() {
    // Past this line `file_` is used without a check, so `begin_file` must have run before.
    // `receive_upload` ensures it by calling it directly, or by publishing a form just when the
    // parser's outcome is `File`.
    if (refusal_) return std::unexpected(*refusal_);
    const std::string clean = sanitize_file_name(received_name_);
    // For "a.zip" attempt 0 proposes "a.zip", attempt 1 "a (1).zip", attempt 2 "a (2).zip". The
    // name that comes back is the one taken and may differ from `clean`.
    const auto name = file_->publish(
        [&clean](unsigned attempt) {
          return attempt == 0 ? clean : numbered_file_name(clean, attempt);
        },
        kNameAttempts);
    if (!name) return std::unexpected(Refusal{500, std::string(texts_.save_failed) + name.error()});
    return SavedFile{*name, size_};
  }

 private:
  // Dropping the file here, rather than with the object, removes the partial data before the error
  // reply is sent.
  void refuse(int status, std::string message) {
    refusal_ = Refusal{status, std::move(message)};
    file_.reset();
  }

  std::filesystem::path folder_;
  // Held by reference, like the texts: both must outlive the object, which lives across the
  // suspensions of `receive_upload`.
  const platform::files::StagedFileSet& staged_;
  const PhoneTexts& texts_;
  std::string received_name_;
  // Empty before `begin_file` and again after a refusal; together with `refusal_` it tells how far
  // the upload has come.
  std::optional<platform::files::StagedFile> file_;
  std::optional<Refusal> refusal_;
  std::uint64_t size_ = 0;
};

// The file name of a raw body: from the first Content-Disposition header's "filename=".
std::string raw_body_name(const Request& request) {
  const std::string* disposition = request.find_header("Content-Disposition");
  if (disposition == nullptr) return std::string(kRawUploadName);
  // `name` below is a view into this string, so the result is copied out before returning.
  const std::string text = platform::text::to_utf8_lossy(*disposition);
  const auto name = after_first(text, kFileNameParameter);
  if (!name) return std::string(kRawUploadName);
  // Double quotes go first, then single ones: `"'a.zip'"` becomes `a.zip`, while in `'"a.zip"'`
  // the inner double quotes stay.
  return std::string(trim_all(trim_all(*name, '"'), '\''));
}

// Hands the pieces of the body to `consume` until the body ends or `consume` gives false; gives
// the read failure, if any.
Task<std::optional<BodyError>> stream_body(Exchange& exchange,
                                           const std::function<bool(std::string_view)>& consume) {
  while (true) {
    auto piece = co_await exchange.read_body();
    if (!piece) co_return std::move(piece.error());
    // An empty piece marks the end of the body. A stop asked for by `consume` gives the same empty
    // result, so callers must look at the refusal themselves afterwards.
    if (piece->empty() || !consume(*piece)) co_return std::nullopt;
  }
}

Refusal read_failure(const BodyError& failure, std::uint64_t max_upload_bytes,
                     const PhoneTexts& texts) {
  // Exceeding the limit is the client's doing and gets 413 with the limit in bytes; other read
  // failures are reported as 500 with their own message.
  if (failure.kind == BodyError::Kind::TooLarge) {
    return Refusal{413, fill_phone_text(texts.too_large, "limit", std::to_string(max_upload_bytes))};
  }
  return Refusal{500, std::string(texts.read_failed) + failure.message};
}

// Reads the upload's body into its file and names the file, or gives the refusal.
Task<std::expected<SavedFile, Refusal>> receive_upload(
    Exchange& exchange, const std::filesystem::path& upload_dir,
    const platform::files::StagedFileSet& staged_files, std::uint64_t max_upload_bytes,
    const PhoneTexts& texts) {
  const Request& request = exchange.request();
  const std::string* type_header = request.find_header("content-type");
  const std::string_view content_type =
      type_header == nullptr ? std::string_view{} : std::string_view(*type_header);
  if (!is_accepted_content_type(content_type)) {
    co_return std::unexpected(Refusal{400, std::string(texts.invalid_content_type)});
  }

  // A refusal (a name that is not a comic's, a full disk) is answered at once: the rest of the
  // body is not waited for.
  IncomingFile incoming(upload_dir, staged_files, texts);
  // Must use the same case-sensitive match as the acceptance check. Accepted types other than this
  // one are read as a raw body.
  if (content_type.contains(kMultipartType)) {
    const std::string boundary = multipart_boundary(content_type);
    if (boundary.empty()) co_return std::unexpected(Refusal{400, std::string(texts.no_boundary)});
    // The parser reports into `incoming` through its `Sink` methods. `incoming` is declared first
    // and so outlives it.
    internal::MultipartFileParser parser(boundary, incoming);
    const auto feed = [&parser, &incoming](std::string_view bytes) {
      // Once the parser has settled, the rest of the body is still read and dropped. A body that
      // then breaks off or crosses the limit is therefore refused, not saved.
      if (!parser.settled()) parser.feed(bytes);
      return !incoming.refusal();
    };
    // The lambda is wrapped in a temporary `std::function` that `stream_body` takes by reference.
    // Awaiting in the same expression keeps it alive until the coroutine is done; storing the task
    // to await it later would leave the reference dangling.
    if (const auto failure = co_await stream_body(exchange, feed)) {
      co_return std::unexpected(read_failure(*failure, max_upload_bytes, texts));
    }
    // Checked before the parser's outcome, because reading stops early on a refusal and the parser
    // may then have seen just part of the form.
    if (const auto& refusal = incoming.refusal()) co_return std::unexpected(*refusal);
    switch (parser.finish()) {
      case internal::MultipartFileParser::Outcome::File:
        break;
      case internal::MultipartFileParser::Outcome::NoFile:
        co_return std::unexpected(Refusal{400, std::string(texts.no_file)});
      case internal::MultipartFileParser::Outcome::HeadersTooLong:
        co_return std::unexpected(Refusal{400, std::string(texts.part_headers_too_long)});
    }
  } else {
    // A raw body's name is known before its bytes: a refusal is answered without reading them.
    incoming.begin_file(raw_body_name(request));
    if (const auto& refusal = incoming.refusal()) co_return std::unexpected(*refusal);
    const auto write = [&incoming](std::string_view bytes) {
      incoming.file_bytes(bytes);
      return !incoming.refusal();
    };
    if (const auto failure = co_await stream_body(exchange, write)) {
      co_return std::unexpected(read_failure(*failure, max_upload_bytes, texts));
    }
    if (const auto& refusal = incoming.refusal()) co_return std::unexpected(*refusal);
  }
  // Both branches reach this point with the body read to its end and no refusal, which is what
  // `publish` needs.
  co_return incoming.publish();
}

// The path after "/{token}" (empty or beginning with "/"), or none when the first segment is
// not the token. The comparison takes the same time wherever the first difference lies.
std::optional<std::string_view> path_after_token(std::string_view target, std::string_view token) {
  if (!target.starts_with('/')) return std::nullopt;
  const std::size_t end = target.find('/', 1);
  // For "/abc/upload" `end` is 4, so three characters from index 1 give "abc" and the rest is
  // "/upload". For "/abc" the rest is empty.
  const std::string_view given = target.substr(1, end == std::string_view::npos ? end : end - 1);
  // Differing lengths count as a difference from the start; otherwise a given segment that is a
  // mere prefix of the token would pass.
  unsigned difference = given.size() == token.size() ? 0 : 1;
  // Runs over the whole given segment without an early exit, so its length follows from the
  // request. Past the token's end a zero byte stands in, which avoids reading outside the token.
  for (std::size_t i = 0; i < given.size(); ++i) {
    const char expected = i < token.size() ? token[i] : '\0';
    difference |= static_cast<unsigned char>(given[i] ^ expected);
  }
  if (difference != 0) return std::nullopt;
  return end == std::string_view::npos ? std::string_view{} : target.substr(end);
}

// The phone's language, by the request's Accept-Language.
const PhoneTexts& request_texts(const Request& request) {
  const std::string* accepted = request.find_header("accept-language");
  return phone_texts(phone_language(accepted == nullptr ? std::string_view{} : *accepted));
}

std::string html_escaped(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  // Works in one pass, so the "&" of an entity just added is not escaped again. Apostrophes stay
  // as they are, so an escaped text belongs in element content or in a double-quoted attribute.
  for (const char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&quot;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

// The token comes first: the later branches dereference `path`, which is valid only once the 403
// case is ruled out. A target of just "/{token}", without the closing slash, has an empty path,
// matches no route and gets 404. `context.history` must not be null.
Task<void> answer(Exchange& exchange, const UploadServerContext& context,
                  const std::string& access_url, const infrastructure::http::StopSignal& stop) {
  const Request& request = exchange.request();
  const auto path = path_after_token(request.target, context.token);
  if (!path) {
    exchange.respond(Response{403, std::string(kPlainText), "Forbidden"});
  } else if (request.method == "GET" && (*path == "/" || *path == "/index.html")) {
    exchange.respond(Response{200, std::string(kHtml), upload_page(request_texts(request))});
  } else if (request.method == "GET" && *path == "/status") {
    // Once a stop is requested, a request still being answered reports "stopped" and a null url.
    const bool running = !stop.stop_requested();
    exchange.respond(Response{200, std::string(kJsonUtf8),
                                       status_json(running, access_url,
                                                   std::chrono::system_clock::now())});
  } else if (request.method == "POST" && *path == "/upload") {
    co_await handle_upload(exchange, context.upload_dir, context.staged_files, *context.history,
                           context.max_upload_bytes);
  } else {
    exchange.respond(Response{404, std::string(kPlainText), "Not found"});
  }
}

}  // namespace

std::optional<std::string> parse_content_disposition(std::string_view headers,
                                                     std::string_view parameter) {
  const std::string text = platform::text::to_utf8_lossy(headers);
  const std::string opening = std::string(parameter) + "=\"";
  constexpr std::string_view kHeaderName = "content-disposition:";
  constexpr std::string_view kFilePrefix = "file";  // of "filename", which also ends in "name"
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t newline = rest.find('\n');
    std::string_view line = rest.substr(0, newline);
    // The line is taken off before it is examined, so the `continue`s below move on to the next
    // line instead of looping on this one.
    rest.remove_prefix(newline == std::string_view::npos ? rest.size() : newline + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!starts_with_ignoring_case(line, kHeaderName)) continue;
    // The parameter's name is matched in its exact case, unlike the header's name.
    std::size_t at = line.find(opening);
    // In `filename="a.zip"; name="f"` the first `name="` lies inside `filename="`. The loop skips
    // matches preceded by "file" and reaches the real one, which gives "f".
    if (parameter == "name") {
      while (at != std::string_view::npos && at >= kFilePrefix.size() &&
             line.substr(at - kFilePrefix.size(), kFilePrefix.size()) == kFilePrefix) {
        at = line.find(opening, at + 1);
      }
    }
    if (at == std::string_view::npos) continue;
    const std::size_t value_start = at + opening.size();
    const std::size_t closing = line.find('"', value_start);
    if (closing == std::string_view::npos) continue;
    return std::string(line.substr(value_start, closing - value_start));
  }
  return std::nullopt;
}

std::string sanitize_file_name(std::string_view received) {
  // Everything below relies on valid UTF-8, since the control character test and the cut in
  // `fit_name` go by byte patterns.
  const std::string valid = platform::text::to_utf8_lossy(received);
  std::string replaced;
  replaced.reserve(valid.size());
  for (std::size_t at = 0; at < valid.size();) {
    // A two-byte control character becomes one "_", not two. The other replaced characters are
    // ASCII and so cannot match a byte inside a multi-byte character.
    if (const std::size_t control = control_character_length(valid, at); control > 0) {
      replaced += '_';
      at += control;
    } else {
      replaced += kReplacedCharacters.contains(valid[at]) ? '_' : valid[at];
      ++at;
    }
  }
  std::string name;
  name.reserve(replaced.size());
  for (std::size_t at = 0; at < replaced.size();) {
    // Pairs are taken from the left: "a...zip" becomes "a_.zip" and "../a.zip", already ".._a.zip"
    // here, becomes "__a.zip". A dot that is kept has no dot after it, so no ".." remains. At the
    // last character `compare` sees a single one and does not match.
    if (replaced.compare(at, 2, "..") == 0) {
      name += '_';
      at += 2;
    } else {
      name += replaced[at++];
    }
  }
  // The prefix comes before the shortening, so that it cannot push the name past the limit.
  if (name.empty() || name.front() == '.') name.insert(0, kUnnamedPrefix);
  if (name.size() <= kMaxSavedNameBytes) return name;
  // Both parts are views into `name`; `fit_name` builds a new string from them.
  const auto [stem, extension] = split_extension(name, 0);
  return fit_name(stem, extension);
}

std::string numbered_file_name(std::string_view name, unsigned number) {
  // The suffix is reserved whole, so different numbers give different names even when the stem is
  // cut. For a 255-byte name ending in ".zip" and number 12, the tail " (12).zip" has 9 bytes and
  // the stem is cut at 255 - 3 - 9 = 243.
  const std::string suffix = fmt::format(" ({})", number);
  const auto [stem, extension] = split_extension(name, suffix.size());
  return fit_name(stem, suffix + std::string(extension));
}

std::string upload_extension(std::string_view received_name) {
  const std::size_t separator = received_name.find_last_of("/\\");
  const std::string_view component =
      separator == std::string_view::npos ? received_name : received_name.substr(separator + 1);
  const std::size_t dot = component.rfind('.');
  // A leading dot marks a hidden name, not an extension: ".zip" has none and is refused, while
  // "C:\x\My.Comic.CBZ" gives "cbz". A name ending in a dot also gives an empty string.
  if (dot == std::string_view::npos || dot == 0) return {};
  std::string extension(component.substr(dot + 1));
  std::transform(extension.begin(), extension.end(), extension.begin(), ascii_lower);
  return extension;
}

std::string status_json(bool running, std::string_view access_url,
                        std::chrono::system_clock::time_point now) {
  // Both choices for the url are made JSON values because the conditional operator needs one
  // common type for text and null.
  nlohmann::json status = {
      {"status", running ? "running" : "stopped"},
      {"timestamp", domain::entities::format_rfc3339_utc(now)},
      {"url", running ? nlohmann::json(access_url) : nlohmann::json(nullptr)},
  };
  return json_text(status);
}

void send_json_error(Exchange& exchange, int status, std::string_view message) {
  const nlohmann::json error = {{"error", message}, {"success", false}};
  exchange.respond(Response{status, std::string(kJson), json_text(error)});
}

Task<void> handle_upload(Exchange& exchange, const std::filesystem::path& upload_dir,
                         const platform::files::StagedFileSet& staged_files,
                         UploadHistory& history, std::uint64_t max_upload_bytes) {
  // The file is saved, or its temporary file gone, before the reply leaves.
  const PhoneTexts& texts = request_texts(exchange.request());
  // The refusal comes back as a value, so this function is the one place that answers, whichever
  // step failed.
  const std::expected<SavedFile, Refusal> saved =
      co_await receive_upload(exchange, upload_dir, staged_files, max_upload_bytes, texts);
  if (!saved) {
    send_json_error(exchange, saved.error().status, saved.error().message);
    co_return;
  }
  // Recorded under the name really saved, which may carry a number, and before the reply, so a
  // client that sees success can count on the record.
  history.record(UploadRecord::stamped_now(
      saved->name, saved->size, platform::text::to_utf8_lossy((upload_dir / saved->name).string())));
  platform::logging::log_info(kWifiTransferLogTarget, "Uploaded file: {} ({} bytes)", saved->name,
                              saved->size);
  const nlohmann::json success = {
      {"file_size", saved->size},         {"filename", saved->name},
      {"message", texts.upload_successful},     {"success", true},
      {"timestamp", timestamp_now()},
  };
  exchange.respond(Response{200, std::string(kJson), json_text(success)});
}

std::string upload_page(const PhoneTexts& texts) {
  // The plain texts are escaped for HTML. `script_texts` is JSON and goes in as built, since HTML
  // entities would change its quotes.
  const std::pair<std::string_view, std::string> fills[] = {
      {"language_tag", html_escaped(texts.language_tag)},
      {"title", html_escaped(texts.title)},
      {"subtitle", html_escaped(texts.subtitle)},
      {"choose_hint", html_escaped(texts.choose_hint)},
      {"formats_hint", html_escaped(texts.formats_hint)},
      {"script_texts", phone_script_texts_json(texts)},
  };
  const std::string_view page = upload_page_html();
  std::string filled;
  filled.reserve(page.size() + 1024);
  std::size_t at = 0;
  while (at < page.size()) {
    const std::size_t open = page.find("{{", at);
    // When no "{{" is left, `close` takes over its npos, so the one test below covers both a
    // missing opening and a missing closing mark.
    const std::size_t close = open == std::string_view::npos ? open : page.find("}}", open + 2);
    if (close == std::string_view::npos) break;
    filled += page.substr(at, open - at);
    const std::string_view name = page.substr(open + 2, close - open - 2);
    // Names are compared exactly, so "{{ title }}" with spaces would not be found.
    const auto* fill = std::find_if(std::begin(fills), std::end(fills),
                                    [&](const auto& pair) { return pair.first == name; });
    if (fill == std::end(fills)) {
      // An unknown name is copied with its braces, so a mismatch between template and list shows
      // up in the page.
      filled += page.substr(open, close + 2 - open);
    } else {
      filled += fill->second;
    }
    // The search resumes after the mark in the template, not in the output, so braces within a
    // filled-in text are not expanded.
    at = close + 2;
  }
  // Copies what follows the last complete mark, including a "{{" that is not closed.
  filled += page.substr(at);
  return filled;
}

std::expected<void, std::string> serve_requests(
    infrastructure::http::Listener listener, UploadServerContext context,
    std::shared_ptr<infrastructure::http::StopSignal> stop) {
  // This string and `context` live in this frame and the handler refers to them, so `serve` must
  // have finished with the handler before this function returns.
  const std::string access_url =
      fmt::format("http://{}:{}/{}/", context.local_ip, context.port, context.token);
  platform::logging::log_info(kWifiTransferLogTarget, "WiFi transfer server started on http://{}:{}",
                              context.local_ip, context.port);
  // Uploads cut off by a process that was killed leave their hidden files; one of an earlier
  // run still under way is kept.
  const std::size_t stale =
      context.staged_files.remove_left_over(context.upload_dir, kIncomingPrefix);
  if (stale > 0) {
    platform::logging::log_info(kWifiTransferLogTarget,
                                "Removed {} unfinished uploads left by an earlier run", stale);
  }
  infrastructure::http::ServerOptions options;
  options.idle_timeout = context.idle_timeout;
  options.max_body_bytes = context.max_upload_bytes;
  // Applies the same token test as `answer`, so the server's view of a trusted request and the
  // routing agree.
  options.trusted = [&context](const Request& request) {
    return path_after_token(request.target, context.token).has_value();
  };
  // Bound before `stop` is moved into `serve`, after which the pointer here is empty. The
  // reference is to the signal itself, which the move leaves in place. `stop` must not be null.
  const infrastructure::http::StopSignal& run_stop = *stop;
  // The lambda passes on the task of `answer` instead of being a coroutine itself, so a suspended
  // request depends on the objects referred to and not on the lambda's captures.
  infrastructure::http::Handler handler = [&context, &access_url, &run_stop](Exchange& exchange) {
    return answer(exchange, context, access_url, run_stop);
  };
  return infrastructure::http::serve(std::move(listener), std::move(handler), std::move(stop),
                                     options);
}

}  // namespace tolvane::core::services
