#pragma once

// Our own reader of the Palm Database and MOBI headers of a MOBI book: enough to find a book's
// records and its image records, nothing of its text (compression, HUFF/CDIC and the markup play
// no part in finding pages). It works on a prefix of the file, so a book on a share can be
// listed from its first kilobytes, and tells a prefix that ended too early from a broken book.
//
// Pure functions over caller-owned bytes; no allocation beyond the record list; callable from
// any thread.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace tolvane::infrastructure::vfs {

enum class MobiParseErrorKind : std::uint8_t {
  // The bytes ended before the headers did: a longer prefix may parse.
  kUnexpectedEnd,
  // The file is no MOBI book this reader handles.
  kInvalid,
};

struct MobiParseError {
  MobiParseErrorKind kind = MobiParseErrorKind::kInvalid;
  std::string message;

  [[nodiscard]] bool is_unexpected_end() const noexcept {
    return kind == MobiParseErrorKind::kUnexpectedEnd;
  }
};

// What the loader needs of a book's headers.
struct MobiHeaders {
  // One offset per record, in the file's order, never decreasing.
  std::vector<std::uint32_t> record_offsets;
  // The MOBI header's minimum reader version (6 and above: the newer KF8 layout).
  std::uint32_t min_version = 0;
  // The index of the first image record, 0xFFFFFFFF when the book names none.
  std::uint32_t first_image_index = 0;
};

// One image record of a fully parsed book: its offset in the file and its bytes (a view into the
// bytes given to `mobi_image_records`).
struct MobiImageRecord {
  std::uint64_t offset = 0;
  std::span<const std::uint8_t> bytes;
};

// The headers from the start of a file. Fails with kUnexpectedEnd "failed to fill whole buffer"
// when `head` ends inside the database header, the record list or record 0's MOBI header, and
// with kInvalid and its reason for a Topaz or KFX book, a database type other than "BOOK" or
// "TEXT", a creator other than "MOBI" or "READ", an empty or decreasing record list, or a record
// 0 without the "MOBI" identifier.
[[nodiscard]] std::expected<MobiHeaders, MobiParseError> parse_mobi_headers(
    std::span<const std::uint8_t> head);

// The headers of a whole file: as `parse_mobi_headers`, an early end being a failure like any
// other, and a record whose offset lies past the end of the file refused.
[[nodiscard]] std::expected<MobiHeaders, MobiParseError> parse_mobi_file(
    std::span<const std::uint8_t> file);

// The image records of a book parsed by `parse_mobi_file` from `file`, in record order: the
// records from min(last record, first image index) on, up to a joint file's "BOUNDARY" record,
// leaving out records shorter than 4 bytes and those that begin with the signature of a
// non-image record (FLIS, FCIS, SRCS, BOUN, FDST, DATP, AUDI, VIDE, RESC, FONT, HUFF, CDIC, the
// end-of-file marker). A record runs to the next one's offset, the last to the end of the file.
[[nodiscard]] std::vector<MobiImageRecord> mobi_image_records(const MobiHeaders& headers,
                                                              std::span<const std::uint8_t> file);

}  // namespace tolvane::infrastructure::vfs
