#pragma once

// Raw DEFLATE (RFC 1951, no zlib or gzip wrapper) decoding of ZIP entry data. zlib's inflate serves
// reads that stop at a cap or get their input in chunks; libdeflate, which needs the whole input
// and an output buffer of the final size, serves whole entries of known size, where it is the
// faster of the two.
//
// Not thread-safe per object; every read makes its own.

#include <zlib.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <vector>

#include "domain/vfs/vfs_error.hpp"

namespace tolvane::infrastructure::vfs::internal {

// Why a call to `RawInflater::feed` returned.
enum class InflateStop {
  // The DEFLATE stream's end-of-block of its final block was decoded.
  StreamEnd,
  // The output holds `limit` bytes; the stream may go on.
  OutputLimit,
  // All input was consumed and the stream has not ended.
  InputUsed,
};

// How `RawInflater::feed` grows its output.
enum class OutputGrowth {
  // Doubling: for output whose size nobody vouches for.
  Doubling,
  // Doubling up to the first reservation's bound, then straight to the limit: for a limit that
  // a declared size sets, so that a large entry does not hold its last two sizes at once.
  ToLimitPastFirstReservation,
};

// An incremental raw inflater over zlib.
class RawInflater {
 public:
  // Fails with `Io` when zlib cannot set up (out of memory).
  [[nodiscard]] static std::expected<std::unique_ptr<RawInflater>, domain::vfs::VfsError> create();

  RawInflater(const RawInflater&) = delete;
  RawInflater& operator=(const RawInflater&) = delete;
  ~RawInflater();

  // Decodes `input`, the next bytes of the stream, appending to `out` until the stream ends,
  // `out` holds `limit` bytes or the input is used up. `out` grows in steps (from at most
  // `kMaxInitialReservation` or what `input` can inflate to, by `growth`), never past `limit`.
  // Bytes after the stream's end are left unread; `consumed` tells how many were used. A corrupt
  // stream fails with `Io` (InvalidData) holding zlib's message.
  [[nodiscard]] std::expected<InflateStop, domain::vfs::VfsError> feed(
      std::span<const std::uint8_t> input, std::vector<std::uint8_t>& out, std::uint64_t limit,
      OutputGrowth growth = OutputGrowth::Doubling);

  // Input bytes used so far, over all calls.
  [[nodiscard]] std::uint64_t consumed() const noexcept { return consumed_; }

 private:
  RawInflater() = default;

  z_stream stream_{};
  std::uint64_t consumed_ = 0;
};

// The most that `input_size` bytes of DEFLATE data can inflate to.
[[nodiscard]] std::uint64_t max_inflated_size(std::uint64_t input_size) noexcept;

// The outcome of `inflate_whole`.
struct WholeInflate {
  std::vector<std::uint8_t> bytes;
  // The stream wants more than `capacity` bytes; `bytes` is then empty.
  bool exceeds_capacity = false;
};

// `data`, a whole raw DEFLATE stream, decoded with libdeflate into one buffer of `capacity`
// bytes (the caller keeps capacity small enough to allocate at once). A corrupt or truncated
// stream fails with `Io` holding the same message that `RawInflater` gives for it; a stream
// that zlib decodes is never refused.
[[nodiscard]] std::expected<WholeInflate, domain::vfs::VfsError> inflate_whole(
    std::span<const std::uint8_t> data, std::uint64_t capacity);

// The error of a stream whose data ends before its final block does: `Io` (UnexpectedEof)
// "DEFLATE stream truncated".
[[nodiscard]] domain::vfs::VfsError truncated_stream_error();

}  // namespace tolvane::infrastructure::vfs::internal
