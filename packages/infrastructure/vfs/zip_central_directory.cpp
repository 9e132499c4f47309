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
    const DirectoryLocation stated{eocd.total_entries, eocd.cd_size, eocd.cd_offset};
    if (!eocd.uses_zip64()) return stated;

    // A marker field sends the search to ZIP64 only when a locator precedes the EOCD: without
    // one the EOCD's own values stand (zipfile writes exactly 65,535 entries so).
    const std::uint64_t eocd_offset = tail_start + p;
    if (eocd_offset < Zip64Locator::kSize) return stated;
    auto locator_bytes =
        fetch(source, *tail, tail_start, eocd_offset - Zip64Locator::kSize, Zip64Locator::kSize);
    if (!locator_bytes) return std::unexpected(std::move(locator_bytes.error()));
    if (locator_bytes->size() < Zip64Locator::kSize ||
        load_le32(locator_bytes->data()) != Zip64Locator::kSignature) {
      return stated;
    }
    // A candidate whose locator leads to no ZIP64 record is no EOCD: search on.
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

}  // namespace tolvane::infrastructure::vfs
