/*
 * Turns a chunked body into runs of plain bytes with a state machine that keeps its place between
 * calls, so input may be split anywhere. Framing is consumed byte by byte, while data is handed
 * back as views without copying. Each call gives at most one run, so the caller drops the consumed
 * bytes and calls again until done() holds.
 */
#include "infrastructure/http/internal/chunked_decoder.hpp"

#include <algorithm>

namespace tolvane::infrastructure::http::internal {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr std::size_t kMaxSizeDigits = 16;  // a 64-bit size

}  // namespace

std::expected<ChunkedDecoder::Step, std::string> ChunkedDecoder::decode(std::string_view input) {
  std::size_t at = 0;
  while (at < input.size() && state_ != State::Done) {
    if (state_ == State::Data) {
      // The run is cut at the end of the chunk or of the input. With 10 bytes left and 4 at hand,
      // it takes 4 and stays in Data with size_ at 6.
      const std::size_t run =
          static_cast<std::size_t>(std::min<std::uint64_t>(size_, input.size() - at));
      size_ -= run;
      if (size_ == 0) state_ = State::DataEnd;
      return Step{at + run, input.substr(at, run)};
    }
    const char c = input[at++];
    switch (state_) {
      case State::Size: {
        if (++line_bytes_ > kMaxChunkLineBytes) return std::unexpected("chunk size line too long");
        const int digit = hex_value(c);
        if (digit >= 0) {
          // Sixteen hex digits fill 64 bits exactly, so size_ cannot overflow; leading zeros count
          // too.
          if (++size_digits_ > kMaxSizeDigits) return std::unexpected("chunk size too large");
          // "1a" gives 1, then 1 * 16 + 10 = 26. size_ starts from zero for each chunk because
          // Data has counted it down.
          size_ = size_ * 16 + static_cast<std::uint64_t>(digit);
          break;
        }
        if (size_digits_ == 0) return std::unexpected("malformed chunk size");
        if (c == ';' || c == ' ' || c == '\t' || c == '\r') {
          state_ = State::SizeExtension;
          break;
        }
        if (c != '\n') return std::unexpected("malformed chunk size");
        [[fallthrough]];
      }
      case State::SizeExtension:
        if (c != '\n') {
          if (++line_bytes_ > kMaxChunkLineBytes) {
            return std::unexpected("chunk size line too long");
          }
          break;
        }
        line_bytes_ = 0;
        size_digits_ = 0;
        state_ = size_ == 0 ? State::TrailerStart : State::Data;
        break;
      case State::DataEnd:
        if (c == '\r') {
          state_ = State::DataEndLf;
          break;
        }
        [[fallthrough]];
      case State::DataEndLf:
        if (c != '\n') return std::unexpected("missing line end after chunk data");
        state_ = State::Size;
        break;
      case State::TrailerStart:
        if (c == '\r') {
          state_ = State::FinalLf;
          break;
        }
        if (c == '\n') {
          state_ = State::Done;
          break;
        }
        // This byte already belongs to the trailer line, so it falls through to be counted.
        state_ = State::Trailer;
        [[fallthrough]];
      case State::Trailer:
        if (++trailer_bytes_ > kMaxTrailerBytes) return std::unexpected("trailers too long");
        if (c == '\n') state_ = State::TrailerStart;
        break;
      case State::FinalLf:
        if (c != '\n') return std::unexpected("malformed end of chunked body");
        state_ = State::Done;
        break;
      case State::Data:
      case State::Done:
        break;
    }
  }
  // Empty data means either that more input is needed or that the body has ended; done() tells
  // which. Bytes after the end stay unconsumed.
  return Step{at, {}};
}

}  // namespace tolvane::infrastructure::http::internal
