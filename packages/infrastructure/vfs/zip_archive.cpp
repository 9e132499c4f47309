#include "infrastructure/vfs/zip_archive.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "domain/vfs/byte_range.hpp"
#include "infrastructure/image/name_helpers.hpp"
#include "infrastructure/vfs/internal/general_zip_reader.hpp"
#include "infrastructure/vfs/internal/zip_crc32.hpp"
#include "infrastructure/vfs/internal/zip_entry_errors.hpp"
#include "infrastructure/vfs/internal/zip_inflate.hpp"
#include "infrastructure/vfs/internal/zip_names.hpp"
#include "infrastructure/vfs/internal/zip_records.hpp"
#include "platform/logging/log.hpp"
#include "platform/text/utf8.hpp"

namespace tolvane::infrastructure::vfs {
namespace {

using namespace platform::logging;
using namespace internal;
using domain::vfs::IoError;
using domain::vfs::RangeSource;
using domain::vfs::saturating_add;
using domain::vfs::VfsError;
using domain::vfs::VfsMetadata;
using domain::vfs::VfsUri;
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

std::expected<Bytes, VfsError> read_range(const RangeSource& source, std::uint64_t start,
                                          std::uint64_t end) {
  auto bytes = source.read_range(start, end);
  if (!bytes) return std::unexpected(VfsError::io(std::move(bytes.error())));
  return std::move(*bytes);
}

// ---- central directory ------------------------------------------------------------------

struct DirectoryLocation {
  std::uint64_t count = 0;
  std::uint64_t size = 0;
  std::uint64_t offset = 0;
};

// `n` bytes at file offset `start`: taken from the tail buffer when it holds them (the ZIP64
// locator and record nearly always lie there), else read. Shorter when the source returns less.
std::expected<Bytes, VfsError> fetch(const RangeSource& source, const Bytes& tail,
                                     std::uint64_t tail_start, std::uint64_t start,
                                     std::uint64_t n) {
  const std::uint64_t end = saturating_add(start, n);
  if (start >= tail_start && end <= tail_start + tail.size()) {
    const auto from = static_cast<std::ptrdiff_t>(start - tail_start);
    return Bytes(tail.begin() + from, tail.begin() + from + static_cast<std::ptrdiff_t>(n));
  }
  return read_range(source, start, end);
}

std::expected<DirectoryLocation, VfsError> find_directory(const RangeSource& source) {
  auto length = source.len();
  if (!length) return std::unexpected(VfsError::io(std::move(length.error())));
  const std::uint64_t file_length = *length;
  if (file_length < EndOfCentralDirectory::kSize) {
    return std::unexpected(VfsError::zip("file too small for ZIP EOCD"));
  }
  const std::uint64_t tail_length = std::min(file_length, kMaxEocdSearch);
  const std::uint64_t tail_start = file_length - tail_length;
  auto tail = read_range(source, tail_start, file_length);
  if (!tail) return std::unexpected(std::move(tail.error()));
  if (tail->size() != tail_length) {
    return std::unexpected(VfsError::io(IoError::unexpected_eof(
        fmt::format("short read of the last {} bytes of the archive", tail_length))));
  }

  for (std::size_t p = tail_length - EndOfCentralDirectory::kSize + 1; p-- > 0;) {
    const std::uint8_t* at = tail->data() + p;
    if (load_le32(at) != EndOfCentralDirectory::kSignature) continue;
    const auto eocd =
        EndOfCentralDirectory::parse(std::span<const std::uint8_t, EndOfCentralDirectory::kSize>(
            at, EndOfCentralDirectory::kSize));
    if (p + EndOfCentralDirectory::kSize + eocd.comment_len != tail_length) continue;
    if (!eocd.uses_zip64())
      return DirectoryLocation{eocd.total_entries, eocd.cd_size, eocd.cd_offset};

    // A candidate whose ZIP64 locator or record is missing is no EOCD: search on.
    const std::uint64_t eocd_offset = tail_start + p;
    if (eocd_offset < Zip64Locator::kSize) continue;
    auto locator_bytes =
        fetch(source, *tail, tail_start, eocd_offset - Zip64Locator::kSize, Zip64Locator::kSize);
    if (!locator_bytes) return std::unexpected(std::move(locator_bytes.error()));
    if (locator_bytes->size() < Zip64Locator::kSize ||
        load_le32(locator_bytes->data()) != Zip64Locator::kSignature) {
      continue;
    }
    const auto locator = Zip64Locator::parse(std::span<const std::uint8_t, Zip64Locator::kSize>(
        locator_bytes->data(), Zip64Locator::kSize));
    auto record_bytes = fetch(source, *tail, tail_start, locator.record_offset,
                              Zip64EndOfCentralDirectory::kReadSize);
    if (!record_bytes) return std::unexpected(std::move(record_bytes.error()));
    if (record_bytes->size() < Zip64EndOfCentralDirectory::kReadSize ||
        load_le32(record_bytes->data()) != Zip64EndOfCentralDirectory::kSignature) {
      continue;
    }
    const auto record = Zip64EndOfCentralDirectory::parse(
        std::span<const std::uint8_t, Zip64EndOfCentralDirectory::kReadSize>(
            record_bytes->data(), Zip64EndOfCentralDirectory::kReadSize));
    if (record.disk_number != record.cd_start_disk) {
      return std::unexpected(VfsError::zip("multi-disk ZIP64 not supported"));
    }
    return DirectoryLocation{record.total_entries, record.cd_size, record.cd_offset};
  }
  return std::unexpected(VfsError::zip("EOCD not found"));
}

struct Zip64Fields {
  std::uint64_t uncompressed_size;
  std::uint64_t compressed_size;
  std::uint64_t local_header_offset;
};

// Replaces the fields that hold the 32-bit marker with their values from the ZIP64 block.
std::expected<void, VfsError> apply_zip64_extra(std::span<const std::uint8_t> extra,
                                                const CentralFileHeader& header,
                                                Zip64Fields& fields) {
  std::size_t pos = 0;
  while (true) {
    if (extra.size() - pos < kExtraBlockHeaderSize) {
      return std::unexpected(VfsError::zip("ZIP64 extra field not found"));
    }
    const std::uint16_t id = load_le16(&extra[pos]);
    const std::uint16_t size = load_le16(&extra[pos + 2]);
    const std::size_t data = pos + kExtraBlockHeaderSize;
    if (size > extra.size() - data) {
      return std::unexpected(VfsError::zip("ZIP64 extra field truncated"));
    }
    if (id != kZip64ExtraId) {
      pos = data + size;
      continue;
    }
    std::size_t taken = 0;
    auto take = [&](std::uint64_t& field, const char* missing) -> std::expected<void, VfsError> {
      if (size - taken < 8) return std::unexpected(VfsError::zip(missing));
      field = load_le64(&extra[data + taken]);
      taken += 8;
      return {};
    };
    if (header.uncompressed_size == kZip64Marker32) {
      if (auto r = take(fields.uncompressed_size, "ZIP64 missing uncompressed size"); !r) return r;
    }
    if (header.compressed_size == kZip64Marker32) {
      if (auto r = take(fields.compressed_size, "ZIP64 missing compressed size"); !r) return r;
    }
    if (header.local_header_offset == kZip64Marker32) {
      if (auto r = take(fields.local_header_offset, "ZIP64 missing local header offset"); !r) {
        return r;
      }
    }
    return {};
  }
}

// Most names are ASCII; eight bytes at a time is much cheaper than full UTF-8 validation.
bool is_ascii(std::string_view s) noexcept {
  std::size_t i = 0;
  std::uint64_t high = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, s.data() + i, 8);
    high |= word;
  }
  for (; i < s.size(); ++i) high |= static_cast<unsigned char>(s[i]);
  return (high & 0x8080808080808080ull) == 0;
}

bool ends_with_separator(std::string_view name) {
  return !name.empty() && (name.back() == '/' || name.back() == '\\');
}

// ---- entry reads ------------------------------------------------------------------------

// A local header followed by (part of) the entry's data.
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
      if (whole->bytes.size() > declared) {
        return std::unexpected(inflates_past_declared(entry, declared));
      }
      return check_crc(entry, std::move(whole->bytes));
    }
    if (capacity == limit->limit) return std::unexpected(inflates_past_declared(entry, declared));
  }
  auto inflater = RawInflater::create();
  if (!inflater) return std::unexpected(std::move(inflater.error()));
  Bytes out;
  auto stop = (*inflater)->feed(data, out, limit->limit);
  if (!stop) return std::unexpected(std::move(stop.error()));
  if (limit->past_declared_is_error && out.size() > declared) {
    return std::unexpected(inflates_past_declared(entry, declared));
  }
  if (cap) return out;
  if (*stop == InflateStop::InputUsed) return std::unexpected(truncated_stream_error());
  return check_crc(entry, std::move(out));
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

// Finds where stored data of unknown length ends: the first data-descriptor signature whose
// compressed-size field (4- or 8-byte form) equals the number of bytes before it. It is fed a
// growing buffer and looks again at positions whose descriptor was not complete yet, so a
// descriptor split across two reads is still found.
class DescriptorScan {
 public:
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
        if (load_le32(&data[k + 8]) == k) return k;
      } else if (!complete) {
        next_ = k;
        return std::nullopt;
      }
      if (k + DataDescriptor::kSize64 <= data.size()) {
        if (load_le64(&data[k + 8]) == k) return k;
      } else if (!complete) {
        next_ = k;
        return std::nullopt;
      }
      next_ = k + 1;
    }
    return std::nullopt;
  }

 private:
  std::size_t next_ = 0;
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
    DescriptorScan scan;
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
  Bytes out;
  auto stop = (*inflater)->feed(data, out, limit->limit);
  while (stop && *stop == InflateStop::InputUsed) {
    auto chunk = next_chunk();
    if (!chunk) return std::unexpected(std::move(chunk.error()));
    if (chunk->empty()) break;
    stop = (*inflater)->feed(*chunk, out, limit->limit);
  }
  if (!stop) return std::unexpected(std::move(stop.error()));
  if (limit->past_declared_is_error && out.size() > declared) {
    return std::unexpected(inflates_past_declared(entry, declared));
  }
  if (cap) return out;
  if (*stop == InflateStop::InputUsed) return std::unexpected(truncated_stream_error());
  return check_crc(entry, std::move(out));
}

bool is_hidden_component(std::string_view part) {
  return !part.empty() && (part.front() == '.' || part == "__MACOSX");
}

bool has_hidden_component(std::string_view name) {
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = name.find('/', start);
    if (is_hidden_component(name.substr(start, slash - start))) return true;
    if (slash == std::string_view::npos) return false;
    start = slash + 1;
  }
}

}  // namespace

std::expected<std::vector<ArchiveEntry>, VfsError> read_central_directory(
    const RangeSource& source) {
  auto location = find_directory(source);
  if (!location) return std::unexpected(std::move(location.error()));
  const std::uint64_t cd_end = saturating_add(location->offset, location->size);
  auto directory = source.read_range(location->offset, cd_end);
  if (!directory) {
    return std::unexpected(VfsError::io(
        IoError::other(fmt::format("failed to read central directory at {}..{}: {}",
                                   location->offset, cd_end, directory.error().message))));
  }
  const Bytes& cd = *directory;
  const std::size_t cd_length = cd.size();

  // Every header takes at least its fixed part, which bounds a declared count.
  const std::uint64_t capacity =
      std::min<std::uint64_t>(location->count, cd_length / CentralFileHeader::kFixedSize);
  std::vector<ArchiveEntry> entries;
  entries.reserve(static_cast<std::size_t>(capacity));
  // One allocation holds every entry's `data_start` cell.
  std::shared_ptr<std::atomic<std::uint64_t>[]> cells(
      new std::atomic<std::uint64_t>[static_cast<std::size_t>(capacity)]());

  std::vector<std::size_t> legacy;
  std::vector<std::string_view> legacy_raw;
  std::size_t t = 0;
  for (std::uint64_t i = 0; i < location->count; ++i) {
    if (cd_length - t < CentralFileHeader::kFixedSize) {
      return std::unexpected(VfsError::zip("central directory truncated"));
    }
    const std::uint8_t* at = cd.data() + t;
    if (load_le32(at) != CentralFileHeader::kSignature) {
      return std::unexpected(VfsError::zip("invalid central directory header"));
    }
    const auto header =
        CentralFileHeader::parse(std::span<const std::uint8_t, CentralFileHeader::kFixedSize>(
            at, CentralFileHeader::kFixedSize));
    const std::size_t record = CentralFileHeader::kFixedSize + std::size_t{header.name_len} +
                               header.extra_len + header.comment_len;
    if (cd_length - t < record) {
      return std::unexpected(VfsError::zip("central directory record truncated"));
    }
    const std::string_view raw_name(
        reinterpret_cast<const char*>(at + CentralFileHeader::kFixedSize), header.name_len);
    Zip64Fields fields{header.uncompressed_size, header.compressed_size,
                       header.local_header_offset};
    if (header.compressed_size == kZip64Marker32 || header.uncompressed_size == kZip64Marker32 ||
        header.local_header_offset == kZip64Marker32) {
      const std::span<const std::uint8_t> extra(
          at + CentralFileHeader::kFixedSize + header.name_len, header.extra_len);
      if (auto applied = apply_zip64_extra(extra, header, fields); !applied) {
        return std::unexpected(std::move(applied.error()));
      }
    }
    const auto slot = static_cast<std::size_t>(i);
    ArchiveEntry& entry = entries.emplace_back(ArchiveEntry{
        .name = {},
        .uncompressed_size = fields.uncompressed_size,
        .index = i,
        .compressed_size = fields.compressed_size,
        .local_header_offset = fields.local_header_offset,
        .data_start =
            SetOnceOffset(std::shared_ptr<std::atomic<std::uint64_t>>(cells, &cells[slot])),
        .crc32 = header.crc32,
        .method = header.method,
        .flags = header.flags,
        .name_len = header.name_len,
        .extra_len = header.extra_len,
        .is_dir = (header.external_attributes & kMsDosDirectoryAttribute) != 0,
    });
    if (is_ascii(raw_name) || platform::text::is_valid_utf8(raw_name)) {
      entry.name.assign(raw_name);
      entry.is_dir = entry.is_dir || ends_with_separator(entry.name);
    } else {
      legacy.push_back(entries.size() - 1);
      legacy_raw.push_back(raw_name);
    }
    t += record;
  }

  if (!legacy.empty()) {
    const std::string encoding = detect_legacy_encoding(legacy_raw);
    for (std::size_t k = 0; k < legacy.size(); ++k) {
      ArchiveEntry& entry = entries[legacy[k]];
      entry.name = decode_legacy_name(legacy_raw[k], encoding);
      entry.is_dir = entry.is_dir || ends_with_separator(entry.name);
    }
    log_debug(kLogTarget, "[archive] {} entry names decoded as {}", legacy.size(), encoding);
  }
  return entries;
}

std::expected<VfsMetadata, VfsError> archive_entry_metadata(std::span<const ArchiveEntry> entries,
                                                            std::string_view path) {
  const std::string folder = std::string(path) + "/";
  for (const ArchiveEntry& entry : entries) {
    if (entry.name == path || entry.name == folder) {
      if (entry.is_dir || entry.name.ends_with('/'))
        return VfsMetadata{.size = 0, .modified = std::nullopt, .is_dir = true};
      return VfsMetadata{
          .size = entry.uncompressed_size, .modified = std::nullopt, .is_dir = false};
    }
  }
  for (const ArchiveEntry& entry : entries) {
    if (entry.name.starts_with(folder))
      return VfsMetadata{.size = 0, .modified = std::nullopt, .is_dir = true};
  }
  return std::unexpected(VfsError::not_found(fmt::format("Entry not found in archive: {}", path)));
}

std::vector<VfsUri> list_archive_dir(std::span<const ArchiveEntry> entries, const VfsUri& container,
                                     std::string_view folder, const MemberUriMaker& make_uri) {
  const std::string prefix = image::dir_prefix(folder);
  const std::string container_text = container.to_string();
  std::unordered_set<std::string_view> seen;
  std::vector<VfsUri> children;
  for (const ArchiveEntry& entry : entries) {
    const std::string_view name = entry.name;
    if (has_hidden_component(name)) continue;
    std::string_view rest = name;
    if (!prefix.empty()) {
      if (!name.starts_with(prefix) || name.size() <= prefix.size()) continue;
      rest = name.substr(prefix.size());
    } else if (name.empty()) {
      continue;
    }
    const std::string_view child = rest.substr(0, rest.find('/'));
    if (child.empty() || !seen.insert(child).second) continue;
    children.push_back(make_uri(container_text, prefix + std::string(child)));
  }
  return children;
}

std::expected<std::vector<std::uint8_t>, VfsError> read_entry_direct(
    const RangeSource& source, const ArchiveEntry& entry, std::optional<std::uint64_t> cap,
    const std::optional<ArchivePasswordContext>& password) {
  if (entry.is_dir) return Bytes{};
  if (entry.flags & kFlagEncrypted) {
    log_debug(kLogTarget, "[archive] direct read skipped for '{}' (encrypted)", entry.name);
    return read_with_general_reader(source, entry, cap, password);
  }
  if ((entry.flags & kFlagDataDescriptor) && entry.compressed_size == 0) {
    return read_with_descriptor_scan(source, entry, cap);
  }
  if (entry.method != kMethodStored && entry.method != kMethodDeflate) {
    log_debug(kLogTarget, "[archive] direct read skipped for '{}' (unsupported method={})",
              entry.name, entry.method);
    return read_with_general_reader(source, entry, cap, password);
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
