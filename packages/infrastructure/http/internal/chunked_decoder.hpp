#pragma once

// Decodes the chunked transfer coding of a request body as its bytes arrive (RFC 9112 section
// 7.1): chunk sizes and extensions, chunk data, the last chunk and the trailer lines. Extensions
// and trailers are read past and dropped. Line ends may be CR LF or a bare LF.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tolvane::infrastructure::http::internal {

// A chunk-size line (size and extensions) longer than this is refused.
inline constexpr std::size_t kMaxChunkLineBytes = 4096;
// Trailer lines together longer than this are refused.
inline constexpr std::size_t kMaxTrailerBytes = 65536;

class ChunkedDecoder {
 public:
  struct Step {
    std::size_t consumed = 0;  // bytes of the input used, data included
    std::string_view data;     // the next run of body bytes, a view into the input; may be empty
  };

  // Reads from the start of `input` until it holds one run of data, the coding ends or the input
  // is used up. Errors name what is malformed; after one the decoder must not be used again.
  [[nodiscard]] std::expected<Step, std::string> decode(std::string_view input);

  // The last chunk and the trailers have been read.
  [[nodiscard]] bool done() const { return state_ == State::Done; }

 private:
  enum class State : std::uint8_t {
    Size,            // hex digits of a chunk size
    SizeExtension,   // after the size, up to the line end
    DataEnd,         // the line end after a chunk's data
    DataEndLf,       // the LF of that line end
    Data,            // chunk data
    TrailerStart,    // start of a trailer line, or the final empty line
    Trailer,         // inside a trailer line
    FinalLf,         // the LF of the final empty line
    Done,
  };

  State state_ = State::Size;
  std::uint64_t size_ = 0;        // the chunk size being read, then the data left in the chunk
  std::size_t size_digits_ = 0;
  std::size_t line_bytes_ = 0;    // bytes of the current size line
  std::size_t trailer_bytes_ = 0;
};

}  // namespace tolvane::infrastructure::http::internal
