// Entry reads: local header and data straight from the archive's bytes, stored and DEFLATE
// decoded here, everything else handed to the general reader.

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "domain/vfs/byte_range.hpp"
#include "infrastructure/vfs/internal/general_zip_reader.hpp"
#include "infrastructure/vfs/internal/zip_crc32.hpp"
#include "infrastructure/vfs/internal/zip_entry_errors.hpp"
#include "infrastructure/vfs/internal/zip_inflate.hpp"
#include "infrastructure/vfs/internal/zip_range_read.hpp"
#include "infrastructure/vfs/internal/zip_records.hpp"
#include "infrastructure/vfs/zip_archive.hpp"
#include "platform/logging/log.hpp"

namespace tolvane::infrastructure::vfs {
namespace {

using namespace platform::logging;
using namespace internal;
using domain::vfs::IoError;
using domain::vfs::RangeSource;
using domain::vfs::saturating_add;
using domain::vfs::VfsError;
using Bytes = std::vector<std::uint8_t>;

constexpr std::string_view kLogTarget = "tolvane_infrastructure::vfs::zip_archive";

[[nodiscard]] std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) noexcept {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return a * b;
}

VfsError compressed_data_truncated() {
  return VfsError::io(IoError::unexpected_eof("compressed data truncated"));
}

VfsError local_header_truncated() {
  return VfsError::zip("local file header truncated");
}

struct LocalRead {
  Bytes buffer;
  std::size_t header_size = 0;
  std::uint64_t file_length = 0;
};

// Reads the local header and up to `budget` data bytes, in one request when the central
// directory's name and extra lengths match the local ones, and records `data_start`.
// `short_header` is the error for a buffer that ends inside the local name or extra field.
std::expected<LocalRead, VfsError> read_local(const RangeSource& source, const ArchiveEntry& entry,
                                              std::uint64_t budget, VfsError (*short_header)()) {
  auto length = source.len();
  if (!length) return std::unexpected(VfsError::io(std::move(length.error())));
  LocalRead local;
  local.file_length = *length;
  const std::uint64_t start = entry.local_header_offset;
  const std::uint64_t guess = saturating_add(
      LocalFileHeader::kFixedSize + std::uint64_t{entry.name_len} + entry.extra_len, budget);
  const std::uint64_t end = std::min(local.file_length, saturating_add(start, guess));
  if (start < end) {
    auto bytes = read_range(source, start, end);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    local.buffer = std::move(*bytes);
  }
  if (local.buffer.size() < LocalFileHeader::kFixedSize) {
    return std::unexpected(local_header_truncated());
  }
  if (load_le32(local.buffer.data()) != LocalFileHeader::kSignature) {
    return std::unexpected(VfsError::zip("invalid local file header signature"));
  }
  const auto header =
      LocalFileHeader::parse(std::span<const std::uint8_t, LocalFileHeader::kFixedSize>(
          local.buffer.data(), LocalFileHeader::kFixedSize));
  local.header_size = LocalFileHeader::kFixedSize + std::size_t{header.name_len} + header.extra_len;
  const std::uint64_t wanted = saturating_add(local.header_size, budget);
  if (local.buffer.size() < wanted) {
    const std::uint64_t more_start = saturating_add(start, local.buffer.size());
    const std::uint64_t more_end = std::min(local.file_length, saturating_add(start, wanted));
    if (more_start < more_end) {
      auto more = read_range(source, more_start, more_end);
      if (!more) return std::unexpected(std::move(more.error()));
      local.buffer.insert(local.buffer.end(), more->begin(), more->end());
    }
  }
  if (local.buffer.size() < local.header_size) return std::unexpected(short_header());
  entry.data_start.set(saturating_add(start, local.header_size));
  return local;
}

std::expected<Bytes, VfsError> check_crc(const ArchiveEntry& entry, Bytes bytes) {
  if (zip_crc32(bytes) != entry.crc32) return std::unexpected(crc_mismatch(entry));
  return bytes;
}

// How far a DEFLATE entry may inflate: to the cap when the cap is within the declared size,
// else to one byte past the declared size, which then proves the header wrong.
struct InflateLimit {
  std::uint64_t limit = 0;
  bool past_declared_is_error = false;
};

std::expected<InflateLimit, VfsError> inflate_limit(const ArchiveEntry& entry,
                                                    std::uint64_t declared,
                                                    std::optional<std::uint64_t> cap) {
  InflateLimit result;
  if (cap && *cap <= declared) {
    result.limit = *cap;
  } else {
    result.limit = saturating_add(declared, 1);
    result.past_declared_is_error = true;
  }
  if (std::min(result.limit, declared) > kMaxInflatedSize) {
    return std::unexpected(entry_too_large(entry, declared));
  }
  return result;
}

// The end of every DEFLATE read, whichever inflater ran: output past the declared size is an
// error where the limit says so; a capped read then returns what it has; a whole one fails on a
// stream cut short and is CRC-checked.
std::expected<Bytes, VfsError> finish_inflate(const ArchiveEntry& entry, std::uint64_t declared,
                                              const InflateLimit& limit,
                                              const std::expected<InflateStop, VfsError>& stop,
                                              Bytes out, std::optional<std::uint64_t> cap) {
  if (!stop) return std::unexpected(stop.error());
  if (limit.past_declared_is_error && out.size() > declared) {
    return std::unexpected(inflates_past_declared(entry, declared));
  }
  if (cap) return out;
  if (*stop == InflateStop::InputUsed) return std::unexpected(truncated_stream_error());
  return check_crc(entry, std::move(out));
}

// Decodes a DEFLATE entry whose compressed bytes are all in `data` (or, with a cap, the head of
// them: a stream cut short then gives what it decoded).
std::expected<Bytes, VfsError> inflate_deflate(const ArchiveEntry& entry,
                                               std::span<const std::uint8_t> data,
                                               std::optional<std::uint64_t> cap) {
  const std::uint64_t declared = entry.uncompressed_size;
  auto limit = inflate_limit(entry, declared, cap);
  if (!limit) return std::unexpected(std::move(limit.error()));
  // libdeflate needs its output buffer at once; it serves whole reads whose buffer is small.
  const std::uint64_t capacity = std::min(limit->limit, max_inflated_size(data.size()));
  if (!cap && capacity <= kMaxInitialReservation) {
    auto whole = inflate_whole(data, capacity);
    if (!whole) return std::unexpected(std::move(whole.error()));
    if (!whole->exceeds_capacity) {
      return finish_inflate(entry, declared, *limit, InflateStop::StreamEnd,
                            std::move(whole->bytes), cap);
    }
    if (capacity == limit->limit) return std::unexpected(inflates_past_declared(entry, declared));
  }
  auto inflater = RawInflater::create();
  if (!inflater) return std::unexpected(std::move(inflater.error()));
  Bytes out;
  auto stop = (*inflater)->feed(data, out, limit->limit, OutputGrowth::ToLimitPastFirstReservation);
  return finish_inflate(entry, declared, *limit, stop, std::move(out), cap);
}

// A stored entry's data to its bytes: cut to the cap, or CRC-checked when whole.
std::expected<Bytes, VfsError> finish_stored(const ArchiveEntry& entry, Bytes data,
                                             std::optional<std::uint64_t> cap) {
  if (cap) {
    if (data.size() > *cap) data.resize(static_cast<std::size_t>(*cap));
    return data;
  }
  return check_crc(entry, std::move(data));
}

std::expected<Bytes, VfsError> read_known_size(const RangeSource& source, const ArchiveEntry& entry,
                                               std::optional<std::uint64_t> cap) {
  const bool stored = entry.method == kMethodStored;
  const std::uint64_t budget =
      !cap     ? entry.compressed_size
      : stored ? std::min(entry.compressed_size, *cap)
               : std::min(entry.compressed_size, saturating_mul(*cap, kCappedDeflateBudgetFactor));

  Bytes data;
  if (auto start = entry.data_start.get()) {
    auto bytes = read_range(source, *start, saturating_add(*start, budget));
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    data = std::move(*bytes);
  } else {
    auto local = read_local(source, entry, budget, compressed_data_truncated);
    if (!local) return std::unexpected(std::move(local.error()));
    data = std::move(local->buffer);
    data.erase(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(local->header_size));
    if (data.size() > budget) data.resize(static_cast<std::size_t>(budget));
  }
  if (!cap && data.size() < entry.compressed_size) {
    return std::unexpected(compressed_data_truncated());
  }
  const bool partial = data.size() < entry.compressed_size;
  const std::size_t fetched = data.size();
  // A stored entry's data becomes the result; a DEFLATE entry's may be needed again below.
  auto result =
      stored ? finish_stored(entry, std::move(data), cap) : inflate_deflate(entry, data, cap);
  if (!result || !cap || result->size() >= *cap || !partial) return result;

  // The entry compresses worse than the budget assumed: fetch the rest and decode again.
  const std::uint64_t start = *entry.data_start.get();
  auto rest = read_range(source, saturating_add(start, fetched),
                         saturating_add(start, entry.compressed_size));
  if (!rest) return std::unexpected(std::move(rest.error()));
  if (stored) {
    Bytes whole = std::move(*result);
    whole.insert(whole.end(), rest->begin(), rest->end());
    return finish_stored(entry, std::move(whole), cap);
  }
  data.insert(data.end(), rest->begin(), rest->end());
  return inflate_deflate(entry, data, cap);
}

// Finds where stored data of unknown length ends: a data-descriptor signature whose
// compressed-size field (4- or 8-byte form) equals the number of bytes before it, and whose
// CRC field, and the central record's CRC when that is not 0, match the bytes before it. Stored
// data may hold anything, a look-alike of a descriptor too: a candidate that fails the CRC is
// passed over. It is fed a growing buffer and looks again at positions whose descriptor was not
// complete yet, so a descriptor split across two reads is still found.
class DescriptorScan {
 public:
  explicit DescriptorScan(std::uint32_t central_crc) : central_crc_(central_crc) {}

  // The data length, if `data` (all data so far) holds its descriptor. `complete`: no more
  // data will follow.
  std::optional<std::uint64_t> find(std::span<const std::uint8_t> data, bool complete) {
    static constexpr std::uint8_t kSignature[4] = {0x50, 0x4b, 0x07, 0x08};
    while (next_ + sizeof kSignature <= data.size()) {
      const void* hit =
          memmem(data.data() + next_, data.size() - next_, kSignature, sizeof kSignature);
      if (hit == nullptr) {
        next_ = data.size() - (sizeof kSignature - 1);
        return std::nullopt;
      }
      const std::size_t k =
          static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - data.data());
      if (k + DataDescriptor::kSize32 <= data.size()) {
        if (load_le32(&data[k + 8]) == k && crc_holds(data, k)) return k;
      } else if (!complete) {
        next_ = k;
        return std::nullopt;
      }
      if (k + DataDescriptor::kSize64 <= data.size()) {
        if (load_le64(&data[k + 8]) == k && crc_holds(data, k)) return k;
      } else if (!complete) {
        next_ = k;
        return std::nullopt;
      }
      next_ = k + 1;
    }
    return std::nullopt;
  }

  // Whether a candidate whose size field fitted failed its CRC.
  [[nodiscard]] bool passed_over_candidate() const noexcept { return passed_over_; }

 private:
  // The CRC fields of the descriptor at `k` against the `k` bytes before it.
  bool crc_holds(std::span<const std::uint8_t> data, std::size_t k) {
    const std::uint32_t crc = zip_crc32(data.first(k));
    const bool holds = crc == load_le32(&data[k + 4]) && (central_crc_ == 0 || crc == central_crc_);
    passed_over_ = passed_over_ || !holds;
    return holds;
  }

  std::uint32_t central_crc_;
  std::size_t next_ = 0;
  bool passed_over_ = false;
};

std::expected<Bytes, VfsError> read_with_descriptor_scan(const RangeSource& source,
                                                         const ArchiveEntry& entry,
                                                         std::optional<std::uint64_t> cap) {
  const bool stored = entry.method == kMethodStored;
  if (!stored && entry.method != kMethodDeflate) {
    return std::unexpected(
        VfsError::zip(fmt::format("unsupported compression method {} for data descriptor entry {}",
                                  entry.method, entry.name)));
  }
  // A capped stored read also takes in the descriptor that may follow within the cap.
  const std::uint64_t budget = !cap     ? kDescriptorScanChunk
                               : stored ? saturating_add(*cap, DataDescriptor::kSize64)
                                        : saturating_mul(*cap, kCappedDeflateBudgetFactor);
  auto local = read_local(source, entry, budget, local_header_truncated);
  if (!local) return std::unexpected(std::move(local.error()));
  const std::uint64_t file_length = local->file_length;
  std::uint64_t file_pos = saturating_add(entry.local_header_offset, local->buffer.size());
  Bytes data = std::move(local->buffer);
  data.erase(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(local->header_size));

  auto next_chunk = [&]() -> std::expected<Bytes, VfsError> {
    if (file_pos >= file_length) return Bytes{};
    auto chunk = read_range(source, file_pos,
                            std::min(file_length, saturating_add(file_pos, kDescriptorScanChunk)));
    if (chunk) file_pos += chunk->size();
    return chunk;
  };

  if (stored) {
    DescriptorScan scan(entry.crc32);
    while (true) {
      const bool complete = cap.has_value() || file_pos >= file_length;
      if (auto end = scan.find(data, complete)) {
        data.resize(static_cast<std::size_t>(cap ? std::min(*end, *cap) : *end));
        return data;
      }
      if (cap) {
        if (data.size() > *cap) data.resize(static_cast<std::size_t>(*cap));
        return data;
      }
      auto chunk = next_chunk();
      if (!chunk) return std::unexpected(std::move(chunk.error()));
      if (chunk->empty()) {
        // The data's end was found but its bytes are not the ones written.
        if (scan.passed_over_candidate()) return std::unexpected(crc_mismatch(entry));
        // Taking everything to the end of the file would hand out the central directory.
        return std::unexpected(
            VfsError::zip(fmt::format("data descriptor not found for {}", entry.name)));
      }
      data.insert(data.end(), chunk->begin(), chunk->end());
    }
  }

  // DEFLATE: the stream's own end marks the end of the data; the scan is not needed.
  const std::uint64_t declared =
      entry.uncompressed_size != 0 ? entry.uncompressed_size : kMaxInflatedSize;
  auto limit = inflate_limit(entry, declared, cap);
  if (!limit) return std::unexpected(std::move(limit.error()));
  auto inflater = RawInflater::create();
  if (!inflater) return std::unexpected(std::move(inflater.error()));
  // Without a declared size the limit is only the most ever read: nothing vouches for it.
  const OutputGrowth growth = entry.uncompressed_size != 0
                                  ? OutputGrowth::ToLimitPastFirstReservation
                                  : OutputGrowth::Doubling;
  Bytes out;
  auto stop = (*inflater)->feed(data, out, limit->limit, growth);
  while (stop && *stop == InflateStop::InputUsed) {
    auto chunk = next_chunk();
    if (!chunk) return std::unexpected(std::move(chunk.error()));
    if (chunk->empty()) break;
    stop = (*inflater)->feed(*chunk, out, limit->limit, growth);
  }
  return finish_inflate(entry, declared, *limit, stop, std::move(out), cap);
}

}  // namespace

std::expected<std::vector<std::uint8_t>, VfsError> read_entry_direct(
    const RangeSource& source, const ArchiveEntry& entry, std::optional<std::uint64_t> cap,
    const std::optional<ArchivePasswordContext>& password, GeneralReaderHandles* handles) {
  if (entry.is_dir) return Bytes{};
  if (entry.flags & kFlagEncrypted) {
    log_debug(kLogTarget, "[archive] direct read skipped for '{}' (encrypted)", entry.name);
    return read_with_general_reader(source, entry, cap, password, handles);
  }
  if ((entry.flags & kFlagDataDescriptor) && entry.compressed_size == 0) {
    // Sizes 0 and CRC 0 are an empty entry, whatever its descriptor looks like.
    if (entry.uncompressed_size == 0 && entry.crc32 == 0) return Bytes{};
    return read_with_descriptor_scan(source, entry, cap);
  }
  if (entry.method != kMethodStored && entry.method != kMethodDeflate) {
    log_debug(kLogTarget, "[archive] direct read skipped for '{}' (unsupported method={})",
              entry.name, entry.method);
    return read_with_general_reader(source, entry, cap, password, handles);
  }
  return read_known_size(source, entry, cap);
}

std::expected<std::vector<std::uint8_t>, VfsError> inflate_entry(const ArchiveEntry& entry,
                                                                 std::span<const std::uint8_t> data,
                                                                 std::optional<std::uint64_t> cap) {
  if (entry.method == kMethodDeflate) return inflate_deflate(entry, data, cap);
  if (entry.method != kMethodStored) {
    return std::unexpected(VfsError::zip(
        fmt::format("unsupported compression method {} for {}", entry.method, entry.name)));
  }
  const std::size_t n =
      cap ? static_cast<std::size_t>(std::min<std::uint64_t>(*cap, data.size())) : data.size();
  return finish_stored(entry, Bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n)),
                       cap);
}

}  // namespace tolvane::infrastructure::vfs
