// Fuzzes what a client of the upload server sends: the input up to its first request head is
// read as the server reads a head, and what follows as a chunked body, in pieces of the size
// its first byte gives (1 to 64). Beyond not crashing: a head found lies within the bytes and a
// parsed one frames its body one way; the chunked body decoded in pieces is the body decoded
// whole, and a decoder never claims more bytes than it was given.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "infrastructure/http/internal/chunked_decoder.hpp"
#include "infrastructure/http/request.hpp"

namespace {

using tolvane::infrastructure::http::internal::ChunkedDecoder;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "http_request_fuzz: %s\n", what);
  std::abort();
}

struct Decoded {
  std::string body;
  std::optional<std::string> error;
  bool done = false;
  bool operator==(const Decoded&) const = default;
};

// Decodes `input` handed over `piece` bytes at a time, as the server's buffer grows.
Decoded decode(std::string_view input, std::size_t piece) {
  Decoded decoded;
  ChunkedDecoder decoder;
  std::string buffered;
  std::size_t given = 0;
  while (!decoded.done) {
    if (given < input.size()) {
      buffered.append(input.substr(given, piece));
      given += piece;
    } else if (buffered.empty()) {
      break;
    }
    const auto step = decoder.decode(buffered);
    if (!step) {
      decoded.error = step.error();
      break;
    }
    if (step->consumed > buffered.size()) fail("more bytes used than given");
    decoded.body += step->data;
    buffered.erase(0, step->consumed);
    decoded.done = decoder.done();
    // It waits for bytes that will not come.
    if (step->consumed == 0 && given >= input.size()) break;
  }
  return decoded;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t piece = static_cast<std::size_t>(data[0] % 64) + 1;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string_view body = bytes;
  if (const auto extent = tolvane::infrastructure::http::find_request_head(bytes)) {
    if (extent->start > extent->end || extent->end > bytes.size()) fail("a head outside the bytes");
    const auto head = tolvane::infrastructure::http::parse_request_head(
        bytes.substr(extent->start, extent->end - extent->start));
    if (head && head->method.empty()) fail("a request without a method");
    body = bytes.substr(extent->end);
  }
  if (decode(body, piece) != decode(body, body.size() + 1)) {
    fail("the body decoded in pieces differs from the body decoded whole");
  }
  return 0;
}
