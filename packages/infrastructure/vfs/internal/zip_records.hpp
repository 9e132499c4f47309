#pragma once

// The on-disk records of a ZIP archive that the reader parses, one struct each with its
// signature, sizes and named flag bits. All numbers in an archive are little-endian. `parse`
// takes exactly the record's fixed part; callers check the length and signature first.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

namespace tolvane::infrastructure::vfs::internal {

[[nodiscard]] inline std::uint16_t load_le16(const std::uint8_t* p) noexcept {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
[[nodiscard]] inline std::uint32_t load_le32(const std::uint8_t* p) noexcept {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
[[nodiscard]] inline std::uint64_t load_le64(const std::uint8_t* p) noexcept {
  return static_cast<std::uint64_t>(load_le32(p)) |
         (static_cast<std::uint64_t>(load_le32(p + 4)) << 32);
}

// Values of 16- and 32-bit fields that say "the real value is in the ZIP64 record or extra".
inline constexpr std::uint16_t kZip64Marker16 = 0xFFFF;
inline constexpr std::uint32_t kZip64Marker32 = 0xFFFFFFFF;

// General purpose flag bits.
inline constexpr std::uint16_t kFlagEncrypted = 1u << 0;
inline constexpr std::uint16_t kFlagDataDescriptor = 1u << 3;

// Compression methods read directly.
inline constexpr std::uint16_t kMethodStored = 0;
inline constexpr std::uint16_t kMethodDeflate = 8;

// The MS-DOS folder bit in the low byte of the external attributes.
inline constexpr std::uint32_t kMsDosDirectoryAttribute = 0x10;

// End of central directory record; a comment of `comment_len` bytes follows.
struct EndOfCentralDirectory {
  static constexpr std::uint32_t kSignature = 0x06054b50;
  static constexpr std::size_t kSize = 22;
  static constexpr std::size_t kMaxCommentLength = 65535;

  std::uint16_t total_entries = 0;
  std::uint32_t cd_size = 0;
  std::uint32_t cd_offset = 0;
  std::uint16_t comment_len = 0;

  [[nodiscard]] bool uses_zip64() const noexcept {
    return total_entries == kZip64Marker16 || cd_size == kZip64Marker32 ||
           cd_offset == kZip64Marker32;
  }

  [[nodiscard]] static EndOfCentralDirectory parse(std::span<const std::uint8_t, kSize> b) {
    return {load_le16(&b[10]), load_le32(&b[12]), load_le32(&b[16]), load_le16(&b[20])};
  }
};

// ZIP64 end of central directory locator, directly before the EOCD.
struct Zip64Locator {
  static constexpr std::uint32_t kSignature = 0x07064b50;
  static constexpr std::size_t kSize = 20;

  std::uint64_t record_offset = 0;

  [[nodiscard]] static Zip64Locator parse(std::span<const std::uint8_t, kSize> b) {
    return {load_le64(&b[8])};
  }
};

// ZIP64 end of central directory record; only its first `kReadSize` bytes are read.
struct Zip64EndOfCentralDirectory {
  static constexpr std::uint32_t kSignature = 0x06064b50;
  static constexpr std::size_t kReadSize = 56;

  std::uint32_t disk_number = 0;
  std::uint32_t cd_start_disk = 0;
  std::uint64_t total_entries = 0;
  std::uint64_t cd_size = 0;
  std::uint64_t cd_offset = 0;

  [[nodiscard]] static Zip64EndOfCentralDirectory parse(
      std::span<const std::uint8_t, kReadSize> b) {
    return {load_le32(&b[16]), load_le32(&b[20]), load_le64(&b[32]), load_le64(&b[40]),
            load_le64(&b[48])};
  }
};

// Central directory file header; name, extra field and comment follow.
struct CentralFileHeader {
  static constexpr std::uint32_t kSignature = 0x02014b50;
  static constexpr std::size_t kFixedSize = 46;
  // The "version made by" host byte of an archive made on a Unix system, whose external
  // attributes then hold the file's mode in their upper 16 bits.
  static constexpr std::uint8_t kHostUnix = 3;

  std::uint16_t version_made_by = 0;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc32 = 0;
  std::uint32_t compressed_size = 0;
  std::uint32_t uncompressed_size = 0;
  std::uint16_t name_len = 0;
  std::uint16_t extra_len = 0;
  std::uint16_t comment_len = 0;
  std::uint32_t external_attributes = 0;
  std::uint32_t local_header_offset = 0;

  [[nodiscard]] static CentralFileHeader parse(std::span<const std::uint8_t, kFixedSize> b) {
    return {load_le16(&b[4]),  load_le16(&b[8]),  load_le16(&b[10]), load_le32(&b[16]),
            load_le32(&b[20]), load_le32(&b[24]), load_le16(&b[28]), load_le16(&b[30]),
            load_le16(&b[32]), load_le32(&b[38]), load_le32(&b[42])};
  }

  // The Unix mode (file type and permission bits), when the archive says it has one.
  [[nodiscard]] std::optional<std::uint32_t> unix_mode() const noexcept {
    const std::uint32_t mode = external_attributes >> 16;
    if ((version_made_by >> 8) != kHostUnix || mode == 0) return std::nullopt;
    return mode;
  }
};

// One block of an extra field: a 2-byte id and a 2-byte data size, then the data.
inline constexpr std::size_t kExtraBlockHeaderSize = 4;
// The ZIP64 extended information block: 8-byte uncompressed size, compressed size and local
// header offset, each present only when its 32-bit field holds the marker.
inline constexpr std::uint16_t kZip64ExtraId = 0x0001;

// Local file header; name and extra field follow, then the entry's data.
struct LocalFileHeader {
  static constexpr std::uint32_t kSignature = 0x04034b50;
  static constexpr std::size_t kFixedSize = 30;

  std::uint16_t name_len = 0;
  std::uint16_t extra_len = 0;

  [[nodiscard]] static LocalFileHeader parse(std::span<const std::uint8_t, kFixedSize> b) {
    return {load_le16(&b[26]), load_le16(&b[28])};
  }
};

// Data descriptor after an entry's data: signature, CRC-32, then compressed and uncompressed
// size as 4-byte values, or as 8-byte values in ZIP64 archives.
struct DataDescriptor {
  static constexpr std::uint32_t kSignature = 0x08074b50;
  static constexpr std::size_t kSize32 = 16;
  static constexpr std::size_t kSize64 = 24;
};

// Reads and allocations that declared values could otherwise blow up.
// The tail searched for the EOCD: the record plus the largest comment.
inline constexpr std::uint64_t kMaxEocdSearch =
    EndOfCentralDirectory::kSize + EndOfCentralDirectory::kMaxCommentLength;
// The step of the data-descriptor scan.
inline constexpr std::uint64_t kDescriptorScanChunk = 1u << 20;
// The largest buffer reserved up front for a declared size; beyond it buffers grow as data
// arrives, so a lying header costs no memory it does not fill.
inline constexpr std::uint64_t kMaxInitialReservation = 64u << 20;
// The largest entry inflated whole: bigger declared sizes are refused before any work, and
// descriptor entries of unknown size stop there.
inline constexpr std::uint64_t kMaxInflatedSize = 1u << 30;
// DEFLATE codes at most 258 bytes in two bits (a length and a distance code of one bit each), so
// no stream inflates to more than this many bytes per input byte; first buffers stay within it.
inline constexpr std::uint64_t kMaxDeflateExpansion = 1032;
// A DEFLATE read with a cap assumes at most this many compressed bytes per wanted byte.
inline constexpr std::uint64_t kCappedDeflateBudgetFactor = 4;

}  // namespace tolvane::infrastructure::vfs::internal
