#pragma once

// The on-disk records of a MOBI book that the parser reads: the Palm Database header, its record
// list and the head of record 0 (PalmDOC header, then the MOBI header). All numbers big-endian.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tolvane::infrastructure::vfs::internal::mobi {

using Signature4 = std::string_view;

// Files this reader refuses by their first bytes.
inline constexpr std::string_view kTopazMagic = "TPZ";
inline constexpr std::array<std::uint8_t, 8> kKfxMagic = {0xEA, 0x44, 0x52, 0x4D,
                                                          0x49, 0x4F, 0x4E, 0xEE};

// The Palm Database header: 78 bytes, then the record list.
struct PdbHeader {
  static constexpr std::size_t kTypeOffset = 60;
  static constexpr std::size_t kCreatorOffset = 64;
  static constexpr std::size_t kRecordCountOffset = 76;
  static constexpr std::size_t kSize = 78;
  static constexpr std::array<Signature4, 2> kBookTypes = {"BOOK", "TEXT"};
  static constexpr std::array<Signature4, 2> kBookCreators = {"MOBI", "READ"};
};

// One entry of the record list: the record's offset, its attributes and a 3-byte unique id.
struct PdbRecordEntry {
  static constexpr std::size_t kOffsetOffset = 0;
  static constexpr std::size_t kSize = 8;
};

// Record 0: the 16-byte PalmDOC header, then the MOBI header; offsets count from record 0.
struct MobiHeaderRecord {
  static constexpr std::size_t kIdentifierOffset = 16;
  static constexpr Signature4 kIdentifier = "MOBI";
  static constexpr std::size_t kMinVersionOffset = 104;
  static constexpr std::size_t kFirstImageIndexOffset = 108;
  // The bytes of record 0 that the parser reads.
  static constexpr std::size_t kReadSize = 112;
};

// Records that are not images, by their first bytes.
inline constexpr std::array<Signature4, 12> kNonImageSignatures = {
    "FLIS", "FCIS", "SRCS", "BOUN", "FDST", "DATP", "AUDI", "VIDE", "RESC",
    // An embedded font and the Huffman tables of HUFF/CDIC compression.
    "FONT", "HUFF", "CDIC"};
inline constexpr std::array<std::uint8_t, 4> kEndOfFileMarker = {0xE9, 0x8E, 0x0D, 0x0A};
// The record that ends a joint file's MOBI 6 part: what follows is the KF8 part's header, text
// and index records, whose images the first part already lists.
inline constexpr std::string_view kBoundarySignature = "BOUNDARY";
// Records shorter than this carry no signature and are no image.
inline constexpr std::size_t kMinImageRecordSize = 4;

}  // namespace tolvane::infrastructure::vfs::internal::mobi
