#include "infrastructure/vfs/mobi_parser.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "infrastructure/vfs/internal/mobi_records.hpp"

namespace tolvane::infrastructure::vfs {

namespace {

namespace records = internal::mobi;
using Bytes = std::span<const std::uint8_t>;

std::unexpected<MobiParseError> unexpected_end() {
  return std::unexpected(
      MobiParseError{MobiParseErrorKind::kUnexpectedEnd, "failed to fill whole buffer"});
}

std::unexpected<MobiParseError> invalid(std::string message) {
  return std::unexpected(MobiParseError{MobiParseErrorKind::kInvalid, std::move(message)});
}

std::string_view text_at(Bytes bytes, std::size_t offset, std::size_t length) {
  return {reinterpret_cast<const char*>(bytes.data()) + offset, length};
}

std::uint32_t u32_at(Bytes bytes, std::size_t offset) {
  return (std::uint32_t{bytes[offset]} << 24) | (std::uint32_t{bytes[offset + 1]} << 16) |
         (std::uint32_t{bytes[offset + 2]} << 8) | std::uint32_t{bytes[offset + 3]};
}

bool starts_with(Bytes bytes, std::span<const std::uint8_t> signature) {
  return bytes.size() >= signature.size() &&
         std::equal(signature.begin(), signature.end(), bytes.begin());
}

bool starts_with(Bytes bytes, std::string_view signature) {
  return bytes.size() >= signature.size() &&
         text_at(bytes, 0, signature.size()) == signature;
}

template <std::size_t N>
bool is_one_of(std::string_view value, const std::array<std::string_view, N>& allowed) {
  return std::find(allowed.begin(), allowed.end(), value) != allowed.end();
}

}  // namespace

std::expected<MobiHeaders, MobiParseError> parse_mobi_headers(Bytes head) {
  if (starts_with(head, records::kTopazMagic)) {
    return invalid("this book is an Amazon Topaz book and it cannot be processed");
  }
  if (starts_with(head, records::kKfxMagic)) {
    return invalid("this book is an Amazon KFX book and it cannot be processed");
  }
  using records::PdbHeader;
  if (head.size() < PdbHeader::kSize) return unexpected_end();
  if (!is_one_of(text_at(head, PdbHeader::kTypeOffset, 4), PdbHeader::kBookTypes)) {
    return invalid("expected type header identifier BOOK or TEXT");
  }
  if (!is_one_of(text_at(head, PdbHeader::kCreatorOffset, 4), PdbHeader::kBookCreators)) {
    return invalid("expected creator header identifier MOBI or READ");
  }
  const std::size_t count = (std::size_t{head[PdbHeader::kRecordCountOffset]} << 8) |
                            head[PdbHeader::kRecordCountOffset + 1];
  if (count == 0) return invalid("the database holds no records");
  using records::PdbRecordEntry;
  if (head.size() < PdbHeader::kSize + count * PdbRecordEntry::kSize) return unexpected_end();

  MobiHeaders headers;
  headers.record_offsets.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t offset =
        u32_at(head, PdbHeader::kSize + i * PdbRecordEntry::kSize + PdbRecordEntry::kOffsetOffset);
    if (i > 0 && offset < headers.record_offsets.back()) {
      return invalid(fmt::format("record {} starts at {}, before record {} at {}", i, offset,
                                 i - 1, headers.record_offsets.back()));
    }
    headers.record_offsets.push_back(offset);
  }

  using records::MobiHeaderRecord;
  const std::size_t record0 = headers.record_offsets.front();
  if (head.size() < record0 + MobiHeaderRecord::kIdentifierOffset + 4) return unexpected_end();
  if (text_at(head, record0 + MobiHeaderRecord::kIdentifierOffset, 4) !=
      MobiHeaderRecord::kIdentifier) {
    return invalid("record 0 holds no MOBI header");
  }
  // A lone record runs to the end of the file, which a prefix does not show.
  if (count > 1 && headers.record_offsets[1] - record0 < MobiHeaderRecord::kReadSize) {
    return invalid(fmt::format("record 0 of {} bytes is too short for its MOBI header",
                               headers.record_offsets[1] - record0));
  }
  if (head.size() < record0 + MobiHeaderRecord::kReadSize) return unexpected_end();
  headers.min_version = u32_at(head, record0 + MobiHeaderRecord::kMinVersionOffset);
  headers.first_image_index = u32_at(head, record0 + MobiHeaderRecord::kFirstImageIndexOffset);
  return headers;
}

std::expected<MobiHeaders, MobiParseError> parse_mobi_file(Bytes file) {
  auto headers = parse_mobi_headers(file);
  if (!headers) {
    if (headers.error().is_unexpected_end()) return invalid("the file ends inside its headers");
    return headers;
  }
  const std::vector<std::uint32_t>& offsets = headers->record_offsets;
  if (offsets.back() > file.size()) {
    return invalid(fmt::format("record {} starts at {}, past the end of the file ({} bytes)",
                               offsets.size() - 1, offsets.back(), file.size()));
  }
  return headers;
}

std::vector<MobiImageRecord> mobi_image_records(const MobiHeaders& headers, Bytes file) {
  const std::vector<std::uint32_t>& offsets = headers.record_offsets;
  std::vector<MobiImageRecord> images;
  if (offsets.empty()) return images;
  const std::size_t first = std::min<std::size_t>(offsets.size() - 1, headers.first_image_index);
  for (std::size_t i = first; i < offsets.size(); ++i) {
    const std::size_t start = std::min<std::size_t>(offsets[i], file.size());
    const std::size_t end =
        i + 1 < offsets.size() ? std::min<std::size_t>(offsets[i + 1], file.size()) : file.size();
    const Bytes record = file.subspan(start, end - start);
    if (starts_with(record, records::kBoundarySignature)) break;
    if (record.size() < records::kMinImageRecordSize) continue;
    if (starts_with(record, records::kEndOfFileMarker) ||
        is_one_of(text_at(record, 0, 4), records::kNonImageSignatures)) {
      continue;
    }
    images.push_back({start, record});
  }
  return images;
}

}  // namespace tolvane::infrastructure::vfs
