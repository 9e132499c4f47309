#pragma once

// The head of an HTTP/1.x request as the server received it, and how its body is framed.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::infrastructure::http {

// One header line: its name and its value without the white space around it, bytes as sent
// (they need not be UTF-8).
struct Header {
  std::string name;
  std::string value;
};

enum class BodyFraming : std::uint8_t {
  None,           // no body
  ContentLength,  // `content_length` bytes
  Chunked,        // chunked transfer coding, up to its last chunk and trailers
};

struct Request {
  std::string method;  // case as sent
  std::string target;  // the request target exactly as sent, query included
  int minor_version = 1;  // HTTP/1.0 or HTTP/1.1
  std::vector<Header> headers;  // in the order sent

  BodyFraming framing = BodyFraming::None;
  std::uint64_t content_length = 0;  // with ContentLength framing
  bool keep_alive = true;  // the client lets the connection carry a next request
  bool expects_continue = false;  // "Expect: 100-continue": wait for a go-ahead before the body

  // The value of the first header whose name matches `name` without regard to ASCII case.
  [[nodiscard]] const std::string* find_header(std::string_view name) const;
};

// Why a head was refused, with the status to answer (the connection is closed after it).
struct HeadError {
  int status = 400;
  std::string reason;
};

// Parses a complete head: the request line, the header lines and the empty line that ends them
// (lines end with CR LF or a bare LF). Refuses what HTTP/1.1 requires a server to refuse: a bad
// request line, a version other than 1.0 and 1.1, a header line without a name or with folding,
// NUL or a bare CR in a value, conflicting or malformed lengths, and (501) a transfer coding
// other than a final "chunked".
[[nodiscard]] std::expected<Request, HeadError> parse_request_head(std::string_view head);

// Where the first request head lies in `bytes`; nothing while it is not complete. Empty lines
// before the request line are skipped, as HTTP/1.1 allows.
struct HeadExtent {
  std::size_t start = 0;  // first byte of the request line
  std::size_t end = 0;    // one past the empty line that ends the head
};
[[nodiscard]] std::optional<HeadExtent> find_request_head(std::string_view bytes);

}  // namespace tolvane::infrastructure::http
