/*
 * Turns the bytes of an HTTP/1.x request head into a Request. One function finds where a complete
 * head lies in a buffer; another splits such a head into lines, the first filling method, target
 * and version and the later ones appending headers. Framing and persistence are worked out last,
 * since they depend on the version and on all headers together. The first refusal stops the parse
 * and is returned with its status.
 */
#include "infrastructure/http/request.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>
#include <utility>

namespace tolvane::infrastructure::http {
namespace {

constexpr std::string_view kWhiteSpace = " \t";

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// The result views the same characters as the argument and lives no longer than they do; text that
// is all white space gives an empty view.
std::string_view trim(std::string_view text) {
  const std::size_t first = text.find_first_not_of(kWhiteSpace);
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(kWhiteSpace);
  return text.substr(first, last - first + 1);
}

// The characters of a method or header name (RFC 9110 "tchar").
bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // strchr also finds the terminating NUL of its string, so without the second test a NUL byte
  // would pass as a token character.
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

bool is_token(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), is_token_char);
}

// Calls `each` with every element of a comma-separated list, trimmed; empty elements skipped.
template <class F>
void for_each_list_element(std::string_view list, F each) {
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    // Without a comma left, substr takes the whole rest, and the loop ends after it. "a, ,b"
    // yields "a" and "b".
    const std::string_view element = trim(list.substr(0, comma));
    if (!element.empty()) each(element);
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
}

std::unexpected<HeadError> bad(std::string reason, int status = 400) {
  return std::unexpected(HeadError{status, std::move(reason)});
}

// Splits at the first two spaces only, so a further space lands in the version and is refused
// there: "GET /a b HTTP/1.1" gives the version "b HTTP/1.1" and status 400.
std::expected<void, HeadError> parse_request_line(std::string_view line, Request& request) {
  const std::size_t first_space = line.find(' ');
  const std::size_t second_space =
      first_space == std::string_view::npos ? first_space : line.find(' ', first_space + 1);
  if (second_space == std::string_view::npos) return bad("malformed request line");
  const std::string_view method = line.substr(0, first_space);
  const std::string_view target = line.substr(first_space + 1, second_space - first_space - 1);
  const std::string_view version = line.substr(second_space + 1);
  if (!is_token(method)) return bad("malformed request line");
  if (target.empty() || std::any_of(target.begin(), target.end(), [](char c) {
        // Where char is signed, bytes from 0x80 up would be negative and count as control
        // characters; the cast lets them through.
        return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f;
      })) {
    return bad("malformed request target");
  }
  if (version == "HTTP/1.1") {
    request.minor_version = 1;
  } else if (version == "HTTP/1.0") {
    request.minor_version = 0;
  } else {
    // "HTTP/2.0" is answered with 505, while "http/1.1" gets 400 because the comparison heeds
    // case.
    return bad("unsupported HTTP version", version.starts_with("HTTP/") ? 505 : 400);
  }
  request.method = method;
  request.target = target;
  return {};
}

std::expected<void, HeadError> parse_header_line(std::string_view line, Request& request) {
  // The line must not be empty, or front() is undefined; the caller stops at empty lines before it
  // gets here.
  if (line.front() == ' ' || line.front() == '\t') return bad("folded header line");
  const std::size_t colon = line.find(':');
  // The name is not trimmed, so "Host : x" is refused: a space is no token character.
  if (colon == std::string_view::npos || !is_token(line.substr(0, colon))) {
    return bad("malformed header line");
  }
  const std::string_view value = trim(line.substr(colon + 1));
  if (value.find('\0') != std::string_view::npos || value.find('\r') != std::string_view::npos) {
    return bad("forbidden character in a header value");
  }
  request.headers.push_back(Header{std::string(line.substr(0, colon)), std::string(value)});
  return {};
}

// Framing, persistence and expectations from the headers (RFC 9112 sections 6 and 9).
std::expected<void, HeadError> read_semantics(Request& request) {
  bool has_transfer_coding = false;
  std::string last_coding;
  // Views into the header values, so the headers must not change while this is in use.
  std::optional<std::string_view> length_text;
  bool lengths_disagree = false;
  bool close = false;
  bool keep_alive = false;
  for (const Header& header : request.headers) {
    if (equals_ignoring_case(header.name, "Transfer-Encoding")) {
      for_each_list_element(header.value, [&](std::string_view coding) {
        has_transfer_coding = true;
        // Overwritten by each element, also across repeated headers, so that the final coding
        // remains: "gzip, chunked" leaves "chunked".
        last_coding.assign(coding);
      });
    } else if (equals_ignoring_case(header.name, "Content-Length")) {
      for_each_list_element(header.value, [&](std::string_view length) {
        // Lengths are compared as text, not as numbers: "5, 5" agrees, "5, 05" does not.
        if (length_text && *length_text != length) lengths_disagree = true;
        length_text = length;
      });
      // An empty value yields no list element and would otherwise pass for a request without the
      // header.
      if (trim(header.value).empty()) lengths_disagree = true;
    } else if (equals_ignoring_case(header.name, "Connection")) {
      for_each_list_element(header.value, [&](std::string_view option) {
        if (equals_ignoring_case(option, "close")) close = true;
        if (equals_ignoring_case(option, "keep-alive")) keep_alive = true;
      });
    } else if (equals_ignoring_case(header.name, "Expect")) {
      if (equals_ignoring_case(header.value, "100-continue") && request.minor_version == 1) {
        request.expects_continue = true;
      }
    }
  }
  // "close" wins over "keep-alive" when both are sent. Version 1.1 persists by default, 1.0 only
  // when asked to.
  request.keep_alive = !close && (request.minor_version == 1 || keep_alive);

  if (has_transfer_coding) {
    if (!equals_ignoring_case(last_coding, "chunked") || request.minor_version == 0) {
      return bad("unsupported transfer coding", 501);
    }
    request.framing = BodyFraming::Chunked;
    // A length beside a transfer coding is how requests are smuggled past proxies: the coding
    // wins, and the connection ends with this request.
    if (length_text) request.keep_alive = false;
    return {};
  }
  if (lengths_disagree) return bad("malformed Content-Length");
  if (!length_text) return {};
  std::uint64_t length = 0;
  // from_chars stops at the first character that is no digit, so "12x" parses as 12 and only the
  // end pointer betrays it. A number beyond 64 bits is reported through ec.
  const auto parsed =
      std::from_chars(length_text->data(), length_text->data() + length_text->size(), length);
  if (parsed.ec != std::errc() ||
      parsed.ptr != length_text->data() + length_text->size()) {
    return bad("malformed Content-Length");
  }
  request.content_length = length;
  request.framing = length == 0 ? BodyFraming::None : BodyFraming::ContentLength;
  return {};
}

}  // namespace

const std::string* Request::find_header(std::string_view name) const {
  for (const Header& header : headers) {
    if (equals_ignoring_case(header.name, name)) return &header.value;
  }
  return nullptr;
}

std::optional<HeadExtent> find_request_head(std::string_view bytes) {
  std::size_t start = 0;
  while (start < bytes.size() && (bytes[start] == '\r' || bytes[start] == '\n')) ++start;
  for (std::size_t newline = bytes.find('\n', start); newline != std::string_view::npos;
       newline = bytes.find('\n', newline + 1)) {
    // After a newline, an optional CR and another newline make the empty line, so both line
    // endings may be mixed. For "GET / HTTP/1.1\r\n\r\n" the first newline is at 15, the CR at 16
    // and the second newline at 17, which gives start 0 and end 18.
    std::size_t next = newline + 1;
    if (next < bytes.size() && bytes[next] == '\r') ++next;
    if (next < bytes.size() && bytes[next] == '\n') return HeadExtent{start, next + 1};
  }
  return std::nullopt;
}

std::expected<Request, HeadError> parse_request_head(std::string_view head) {
  Request request;
  bool first = true;
  while (!head.empty()) {
    const std::size_t newline = head.find('\n');
    std::string_view line = head.substr(0, newline);
    // The line is taken off before it is looked at, so the loop advances even on an empty one; a
    // last line without a newline uses up the rest.
    head.remove_prefix(newline == std::string_view::npos ? head.size() : newline + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) {
      // Empty lines before the request line are skipped; the first one after it ends the head, and
      // whatever follows is ignored.
      if (first) continue;
      break;
    }
    auto parsed = first ? parse_request_line(line, request) : parse_header_line(line, request);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    first = false;
  }
  // Still set when the input was empty or held nothing but empty lines.
  if (first) return bad("empty request");
  if (auto semantics = read_semantics(request); !semantics) {
    return std::unexpected(std::move(semantics.error()));
  }
  return request;
}

}  // namespace tolvane::infrastructure::http
