// The central directory: where it is (EOCD, ZIP64 locator and record) and its records.

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "domain/vfs/byte_range.hpp"
#include "infrastructure/vfs/internal/zip_names.hpp"
#include "infrastructure/vfs/internal/zip_range_read.hpp"
#include "infrastructure/vfs/internal/zip_records.hpp"
#include "infrastructure/vfs/zip_archive.hpp"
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
using Bytes = std::vector<std::uint8_t>;

constexpr std::string_view kLogTarget = "tolvane_infrastructure::vfs::zip_archive";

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

// The last bytes of the file, where the EOCD is searched.
struct Tail {
  Bytes bytes;
  // Their offset in the file.
  std::uint64_t start = 0;
};

std::expected<Tail, VfsError> read_tail(const RangeSource& source) {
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
  return Tail{std::move(*tail), tail_start};
}

// Where the EOCD at tail position `p` puts the directory: its own values, or the ZIP64
// record's when a field holds the marker and a locator precedes the EOCD. None when the
// locator leads to no ZIP64 record: then it is no EOCD.
std::expected<std::optional<DirectoryLocation>, VfsError> locate_directory(
    const RangeSource& source, const Tail& tail, std::size_t p) {
  const auto eocd =
      EndOfCentralDirectory::parse(std::span<const std::uint8_t, EndOfCentralDirectory::kSize>(
          tail.bytes.data() + p, EndOfCentralDirectory::kSize));
  const DirectoryLocation stated{eocd.total_entries, eocd.cd_size, eocd.cd_offset};
  if (!eocd.uses_zip64()) return stated;

  // Without a locator the EOCD's own values stand (zipfile writes exactly 65,535 entries so).
  const std::uint64_t eocd_offset = tail.start + p;
  if (eocd_offset < Zip64Locator::kSize) return stated;
  auto locator_bytes =
      fetch(source, tail.bytes, tail.start, eocd_offset - Zip64Locator::kSize, Zip64Locator::kSize);
  if (!locator_bytes) return std::unexpected(std::move(locator_bytes.error()));
  if (locator_bytes->size() < Zip64Locator::kSize ||
      load_le32(locator_bytes->data()) != Zip64Locator::kSignature) {
    return stated;
  }
  const auto locator = Zip64Locator::parse(std::span<const std::uint8_t, Zip64Locator::kSize>(
      locator_bytes->data(), Zip64Locator::kSize));
  auto record_bytes = fetch(source, tail.bytes, tail.start, locator.record_offset,
                            Zip64EndOfCentralDirectory::kReadSize);
  if (!record_bytes) return std::unexpected(std::move(record_bytes.error()));
  if (record_bytes->size() < Zip64EndOfCentralDirectory::kReadSize ||
      load_le32(record_bytes->data()) != Zip64EndOfCentralDirectory::kSignature) {
    return std::nullopt;
  }
  const auto record = Zip64EndOfCentralDirectory::parse(
      std::span<const std::uint8_t, Zip64EndOfCentralDirectory::kReadSize>(
          record_bytes->data(), Zip64EndOfCentralDirectory::kReadSize));
  if (record.disk_number != record.cd_start_disk) {
    return std::unexpected(VfsError::zip("multi-disk ZIP64 not supported"));
  }
  return DirectoryLocation{record.total_entries, record.cd_size, record.cd_offset};
}

// Tail positions that hold the EOCD signature with room for the record, last first.
std::vector<std::size_t> eocd_candidates(const Tail& tail) {
  std::vector<std::size_t> found;
  for (std::size_t p = tail.bytes.size() - EndOfCentralDirectory::kSize + 1; p-- > 0;) {
    if (load_le32(tail.bytes.data() + p) == EndOfCentralDirectory::kSignature) found.push_back(p);
  }
  return found;
}

// The tail bytes after the EOCD at `p` and its comment; none when the comment runs past the end.
std::optional<std::size_t> bytes_after_comment(const Tail& tail, std::size_t p) {
  const std::size_t comment_end = p + EndOfCentralDirectory::kSize + load_le16(&tail.bytes[p + 20]);
  if (comment_end > tail.bytes.size()) return std::nullopt;
  return tail.bytes.size() - comment_end;
}

struct Zip64Fields {
  std::uint64_t uncompressed_size;
  std::uint64_t compressed_size;
  std::uint64_t local_header_offset;
};

// Replaces the fields that hold the 32-bit marker with their values from the ZIP64 block.
// Without such a block the 32-bit values stand: an entry of exactly 4,294,967,295 bytes needs
// none.
std::expected<void, VfsError> apply_zip64_extra(std::span<const std::uint8_t> extra,
                                                const CentralFileHeader& header,
                                                Zip64Fields& fields) {
  std::size_t pos = 0;
  while (true) {
    if (extra.size() - pos < kExtraBlockHeaderSize) return {};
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

// Reads and parses the directory at `location`, every record of it.
std::expected<std::vector<ArchiveEntry>, VfsError> parse_directory(
    const RangeSource& source, const DirectoryLocation& location) {
  const std::uint64_t cd_end = saturating_add(location.offset, location.size);
  auto directory = source.read_range(location.offset, cd_end);
  if (!directory) {
    return std::unexpected(VfsError::io(
        IoError::other(fmt::format("failed to read central directory at {}..{}: {}",
                                   location.offset, cd_end, directory.error().message))));
  }
  const Bytes& cd = *directory;
  const std::size_t cd_length = cd.size();

  // Every header takes at least its fixed part, which bounds a declared count.
  const std::uint64_t capacity =
      std::min<std::uint64_t>(location.count, cd_length / CentralFileHeader::kFixedSize);
  std::vector<ArchiveEntry> entries;
  entries.reserve(static_cast<std::size_t>(capacity));
  // One allocation holds every entry's `data_start` cell.
  std::shared_ptr<std::atomic<std::uint64_t>[]> cells(
      new std::atomic<std::uint64_t>[static_cast<std::size_t>(capacity)]());

  std::vector<std::size_t> legacy;
  std::vector<std::string_view> legacy_raw;
  std::size_t t = 0;
  for (std::uint64_t i = 0; i < location.count; ++i) {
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
        .unix_mode = header.unix_mode(),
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

}  // namespace

std::expected<std::vector<ArchiveEntry>, VfsError> read_central_directory(
    const RangeSource& source, std::string_view archive_name) {
  auto tail = read_tail(source);
  if (!tail) return std::unexpected(std::move(tail.error()));
  const std::vector<std::size_t> candidates = eocd_candidates(*tail);

  // First choice, the EOCD whose comment reaches exactly to the end of the file: a false one
  // inside a comment rarely does.
  for (const std::size_t p : candidates) {
    if (bytes_after_comment(*tail, p) != 0) continue;
    auto location = locate_directory(source, *tail, p);
    if (!location) return std::unexpected(std::move(location.error()));
    if (!*location) continue;
    return parse_directory(source, **location);
  }

  // Bytes after the EOCD (a comment length one short, a download with a tail appended): the
  // last EOCD whose directory lies before it and parses whole.
  for (const std::size_t p : candidates) {
    const std::optional<std::size_t> trailing = bytes_after_comment(*tail, p);
    if (!trailing || *trailing == 0) continue;
    auto location = locate_directory(source, *tail, p);
    if (!location || !*location) continue;
    const std::uint64_t cd_end = saturating_add((*location)->offset, (*location)->size);
    if (cd_end > tail->start + p) continue;
    auto entries = parse_directory(source, **location);
    if (!entries) continue;
    log_warn(kLogTarget, "{} has {} bytes after its end of central directory record, ignored",
             archive_name, *trailing);
    return entries;
  }
  return std::unexpected(VfsError::zip("EOCD not found"));
}

}  // namespace tolvane::infrastructure::vfs
