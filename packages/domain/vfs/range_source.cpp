#include "domain/vfs/range_source.hpp"

namespace tolvane::domain::vfs {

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

}  // namespace tolvane::domain::vfs
