/*
 * Checks the decoder of the chunked transfer coding by feeding it the same input in pieces of
 * different sizes. One helper drives the decoder to its end, its first error or the end of the
 * input, and reports the body, the error and the bytes left over. The tests compare that report
 * for valid, malformed and unfinished codings, so a result that depends on where a read happened
 * to split the input fails.
 */
#include "infrastructure/http/internal/chunked_decoder.hpp"

#include <string>

#include <gtest/gtest.h>

namespace tolvane::infrastructure::http::internal {
namespace {

struct Decoded {
  std::string body;
  bool done = false;
  std::string error;
  std::size_t unused = 0;  // bytes after the end of the coding
};

// Feeds `input` in pieces of `piece` bytes, as reads from a socket would give them.
Decoded decode_in_pieces(std::string_view input, std::size_t piece) {
  ChunkedDecoder decoder;
  Decoded result;
  while (!input.empty() && !decoder.done()) {
    std::string_view window = input.substr(0, piece);
    const std::size_t offered = window.size();
    // One piece may take several steps, as a step need not consume all it is offered. Each step
    // has to consume something, finish or fail, or this loop would not end.
    while (!window.empty() && !decoder.done()) {
      const auto step = decoder.decode(window);
      if (!step) {
        // Only the error and the body decoded so far are filled in here; `done` stays false and
        // `unused` 0.
        result.error = step.error();
        return result;
      }
      result.body += step->data;
      window.remove_prefix(step->consumed);
    }
    // Drops only what was consumed, so bytes after the end stay in `input`. For "0\r\n\r\nNEXT" in
    // pieces of 7, the window keeps "NE", 7 - 2 = 5 bytes go, and the 4 of "NEXT" are left.
    input.remove_prefix(offered - window.size());
  }
  result.done = decoder.done();
  result.unused = input.size();
  return result;
}

TEST(ChunkedDecoder, GivesTheSameBodyWhateverTheReadSizes) {
  // Sizes are hexadecimal: "A" announces 10 bytes and "d" 13, here three CRLF pairs (6 bytes) and
  // 7 digits, so line ends inside the data must not be taken for framing.
  const struct {
    const char* coding;
    const char* body;
  } cases[] = {
      {"0\r\n\r\n", ""},
      {"5\r\nhello\r\n0\r\n\r\n", "hello"},
      {"3\r\nabc\r\nA\r\n0123456789\r\n0\r\n\r\n", "abc0123456789"},
      {"5;name=value\r\nhello\r\n00\r\n\r\n", "hello"},  // extensions are dropped
      {"5 ;x\r\nhello\r\n0\r\nTrailer: 1\r\nOther: 2\r\n\r\n", "hello"},
      {"2\nhi\n0\n\n", "hi"},  // bare line feeds
      {"d\r\n\r\n\r\n\r\n0123456\r\n0\r\n\r\n", "\r\n\r\n\r\n0123456"},
  };
  for (const auto& c : cases) {
    // Stands for the next request on the same connection; the decoder must leave its 4 bytes
    // alone.
    const std::string input = std::string(c.coding) + "NEXT";
    for (const std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{7}, input.size()}) {
      const Decoded decoded = decode_in_pieces(input, piece);
      EXPECT_EQ(decoded.error, "") << c.coding << " in pieces of " << piece;
      EXPECT_TRUE(decoded.done) << c.coding << " in pieces of " << piece;
      EXPECT_EQ(decoded.body, c.body) << c.coding << " in pieces of " << piece;
      EXPECT_EQ(decoded.unused, 4u) << c.coding << " in pieces of " << piece;
    }
  }
}

TEST(ChunkedDecoder, RefusesMalformedCodings) {
  const struct {
    std::string coding;
    const char* error;
  } cases[] = {
      {"x\r\n", "malformed chunk size"},
      {";ext\r\n", "malformed chunk size"},
      {"5\r\nhelloX\r\n", "missing line end after chunk data"},
      {"5\r\nhello\rX", "missing line end after chunk data"},
      {"11111111111111111\r\n", "chunk size too large"},
      {"1;" + std::string(kMaxChunkLineBytes, 'e') + "\r\n", "chunk size line too long"},
      {"0\r\nA: " + std::string(kMaxTrailerBytes, 'v') + "\r\n\r\n", "trailers too long"},
      {"0\r\n\rX", "malformed end of chunked body"},
  };
  for (const auto& c : cases) {
    // One byte at a time and all at once must give the same error text.
    for (const std::size_t piece : {std::size_t{1}, c.coding.size()}) {
      EXPECT_EQ(decode_in_pieces(c.coding, piece).error, c.error) << c.coding.substr(0, 40);
    }
  }
}

TEST(ChunkedDecoder, AnUnfinishedCodingIsNotDone) {
  // The piece is larger than the input, and `substr` cuts it to the 6 bytes there are. The part of
  // the chunk that has arrived is handed out without waiting for the other 2 bytes.
  const Decoded decoded = decode_in_pieces("5\r\nhel", 100);
  EXPECT_EQ(decoded.error, "");
  EXPECT_FALSE(decoded.done);
  EXPECT_EQ(decoded.body, "hel");
}

}  // namespace
}  // namespace tolvane::infrastructure::http::internal
