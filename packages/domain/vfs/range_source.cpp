/*
 * Gives blocking range access to a shared buffer or a mapped window, plus a default copy for
 * sources that only offer `read_range`. The in-memory classes forward each call to what they hold,
 * and override `copy_range` so that no temporary vector is built on the way.
 */
#include "domain/vfs/range_source.hpp"

#include <cstring>

#include "domain/vfs/byte_range.hpp"

namespace tolvane::domain::vfs {

std::expected<void, IoError> RangeSource::copy_range(std::uint64_t start,
                                                     std::span<std::uint8_t> out) const {
  // Saturating keeps the end from wrapping below the start: 10 bytes from 2^64 - 4 end at 2^64 -
  // 1, not at 6.
  auto bytes = read_range(start, saturating_add(start, out.size()));
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  // Must precede the copy, which would read past the end of a shorter vector; on failure `out` is
  // still untouched.
  if (bytes->size() != out.size()) {
    return std::unexpected(IoError::unexpected_eof("source returned a short range read"));
  }
  // An empty span may hold a null pointer, which `memcpy` does not accept even for 0 bytes.
  if (!out.empty()) std::memcpy(out.data(), bytes->data(), out.size());
  return {};
}

std::expected<std::uint64_t, IoError> BytesRangeSource::len() const {
  return bytes_ ? bytes_->size() : 0;
}

std::expected<std::vector<std::uint8_t>, IoError> BytesRangeSource::read_range(
    std::uint64_t start, std::uint64_t end) const {
  return read_shared_bytes_range(bytes_, start, end);
}

std::unique_ptr<RangeSource> BytesRangeSource::box_clone() const {
  return std::make_unique<BytesRangeSource>(bytes_);
}

std::expected<void, IoError> BytesRangeSource::copy_range(std::uint64_t start,
                                                          std::span<std::uint8_t> out) const {
  return copy_shared_bytes_range(bytes_, start, out);
}

std::expected<std::uint64_t, IoError> MmapRangeSource::len() const {
  return window_.len();
}

std::expected<std::vector<std::uint8_t>, IoError> MmapRangeSource::read_range(
    std::uint64_t start, std::uint64_t end) const {
  return window_.read_range(start, end);
}

std::unique_ptr<RangeSource> MmapRangeSource::box_clone() const {
  return std::make_unique<MmapRangeSource>(window_);
}

std::expected<void, IoError> MmapRangeSource::copy_range(std::uint64_t start,
                                                         std::span<std::uint8_t> out) const {
  return window_.copy_range(start, out);
}

}  // namespace tolvane::domain::vfs
