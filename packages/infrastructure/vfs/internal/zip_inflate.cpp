#include "infrastructure/vfs/internal/zip_inflate.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <limits>
#include <string>

#include "domain/vfs/byte_range.hpp"
#include "infrastructure/vfs/internal/zip_records.hpp"

namespace tolvane::infrastructure::vfs::internal {
namespace {

using domain::vfs::IoError;
using domain::vfs::IoErrorKind;
using domain::vfs::VfsError;

// Output grows from this size when no larger start is known to be needed.
constexpr std::size_t kMinimumOutputStep = 64 * 1024;
constexpr std::size_t kMaxZlibChunk = std::numeric_limits<uInt>::max();

VfsError decode_error(std::string message) {
  return VfsError::io(IoError::make(IoErrorKind::InvalidData, std::move(message)));
}

// libdeflate's decompressor holds about 32 KiB of tables; one per thread is reused.
libdeflate_decompressor* thread_decompressor() {
  struct Holder {
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    ~Holder() {
      if (d) libdeflate_free_decompressor(d);
    }
  };
  thread_local Holder holder;
  return holder.d;
}

}  // namespace

std::expected<std::unique_ptr<RawInflater>, VfsError> RawInflater::create() {
  std::unique_ptr<RawInflater> inflater(new RawInflater());
  // Negative window bits: a raw stream without zlib header or trailer.
  const int rc = inflateInit2(&inflater->stream_, -MAX_WBITS);
  if (rc != Z_OK) {
    inflater->stream_.state = nullptr;
    return std::unexpected(
        VfsError::io(IoError::other(std::string("cannot set up DEFLATE decoder: ") +
                                    (rc == Z_MEM_ERROR ? "out of memory" : "zlib error"))));
  }
  return inflater;
}

RawInflater::~RawInflater() {
  if (stream_.state != nullptr) inflateEnd(&stream_);
}

std::expected<InflateStop, VfsError> RawInflater::feed(std::span<const std::uint8_t> input,
                                                       std::vector<std::uint8_t>& out,
                                                       std::uint64_t limit, OutputGrowth growth) {
  std::size_t used = out.size();
  std::size_t in_pos = 0;
  // The buffer is sized ahead of the output and cut back to what was written on every return.
  auto finish = [&](InflateStop stop) {
    out.resize(used);
    return stop;
  };
  while (true) {
    if (used >= limit) return finish(InflateStop::OutputLimit);
    if (used == out.size()) {
      // Output past the first reservation's bound has shown that the declared size is meant.
      const bool proven =
          growth == OutputGrowth::ToLimitPastFirstReservation && used >= kMaxInitialReservation;
      const std::uint64_t step =
          used == 0 ? std::min({limit, kMaxInitialReservation, max_inflated_size(input.size())})
          : proven
              ? limit
              : std::max<std::uint64_t>(static_cast<std::uint64_t>(used) * 2, kMinimumOutputStep);
      out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(limit, step)));
    }
    const std::size_t in_chunk = std::min(input.size() - in_pos, kMaxZlibChunk);
    const std::size_t out_chunk = std::min(out.size() - used, kMaxZlibChunk);
    stream_.next_in = const_cast<Bytef*>(input.data() + in_pos);
    stream_.avail_in = static_cast<uInt>(in_chunk);
    stream_.next_out = out.data() + used;
    stream_.avail_out = static_cast<uInt>(out_chunk);
    const int rc = inflate(&stream_, Z_NO_FLUSH);
    const std::size_t read = in_chunk - stream_.avail_in;
    in_pos += read;
    consumed_ += read;
    const std::size_t written = out_chunk - stream_.avail_out;
    used += written;
    if (rc == Z_STREAM_END) return finish(InflateStop::StreamEnd);
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      const std::string message = stream_.msg != nullptr ? stream_.msg
                                  : rc == Z_MEM_ERROR    ? "out of memory"
                                  : rc == Z_NEED_DICT    ? "DEFLATE stream needs a dictionary"
                                                         : "corrupt DEFLATE stream";
      out.resize(used);
      return std::unexpected(decode_error(message));
    }
    if (stream_.avail_out == 0) continue;
    // Z_BUF_ERROR without progress also means zlib wants more input than there is.
    if (in_pos == input.size() || (read == 0 && written == 0)) {
      return finish(InflateStop::InputUsed);
    }
  }
}

std::expected<WholeInflate, VfsError> inflate_whole(std::span<const std::uint8_t> data,
                                                    std::uint64_t capacity) {
  libdeflate_decompressor* decompressor = thread_decompressor();
  if (decompressor == nullptr) {
    return std::unexpected(VfsError::io(IoError::other("cannot set up DEFLATE decoder")));
  }
  WholeInflate result;
  result.bytes.resize(static_cast<std::size_t>(capacity));
  std::size_t produced = 0;
  const libdeflate_result rc = libdeflate_deflate_decompress(
      decompressor, data.data(), data.size(), result.bytes.data(), result.bytes.size(), &produced);
  switch (rc) {
    case LIBDEFLATE_SUCCESS:
      result.bytes.resize(produced);
      return result;
    case LIBDEFLATE_INSUFFICIENT_SPACE:
      result.bytes = {};
      result.exceeds_capacity = true;
      return result;
    default:
      break;
  }
  // libdeflate has no texts: zlib decodes again and names the fault (a cut-off stream apart
  // from a corrupt one). Where the two decoders disagree, zlib's result stands, so a whole read
  // never fails on a stream that a capped read decodes.
  auto inflater = RawInflater::create();
  if (!inflater) return std::unexpected(inflater.error());
  result.bytes.clear();
  auto stop = (*inflater)->feed(data, result.bytes, capacity);
  if (!stop) return std::unexpected(stop.error());
  switch (*stop) {
    case InflateStop::StreamEnd:
      return result;
    case InflateStop::OutputLimit:
      result.bytes = {};
      result.exceeds_capacity = true;
      return result;
    case InflateStop::InputUsed:
      break;
  }
  return std::unexpected(truncated_stream_error());
}

std::uint64_t max_inflated_size(std::uint64_t input_size) noexcept {
  // The slack covers the few bytes of a stream's last, partly coded byte.
  return domain::vfs::saturating_add(
      input_size > std::numeric_limits<std::uint64_t>::max() / kMaxDeflateExpansion
          ? std::numeric_limits<std::uint64_t>::max()
          : input_size * kMaxDeflateExpansion,
      kMaxDeflateExpansion);
}

VfsError truncated_stream_error() {
  return VfsError::io(IoError::unexpected_eof("DEFLATE stream truncated"));
}

}  // namespace tolvane::infrastructure::vfs::internal
