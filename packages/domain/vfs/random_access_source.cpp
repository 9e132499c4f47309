/*
 * Serves byte ranges of data held in memory through the task-based interface. Both in-memory
 * sources do their work in `read_range_now`, and their `read_range` wraps that same answer in a
 * task, so the two paths give equal results. Range failures arrive as `IoError` and pass through
 * `as_vfs_result`, which makes them `Io` errors of the VFS.
 */
#include "domain/vfs/random_access_source.hpp"

namespace tolvane::domain::vfs {
namespace {

std::expected<std::vector<std::uint8_t>, VfsError> as_vfs_result(
    std::expected<std::vector<std::uint8_t>, IoError> result) {
  if (!result) return std::unexpected(VfsError::io(std::move(result.error())));
  return std::move(*result);
}

}  // namespace

Task<std::expected<void, VfsError>> RandomAccessSource::close() const {
  co_return std::expected<void, VfsError>{};
}

std::optional<std::expected<std::vector<std::uint8_t>, VfsError>>
RandomAccessSource::read_range_now(std::uint64_t, std::uint64_t) const {
  return std::nullopt;
}

Task<std::expected<std::uint64_t, VfsError>> MmapSource::size() const {
  co_return window_.len();
}

Task<std::expected<std::vector<std::uint8_t>, VfsError>> MmapSource::read_range(
    std::uint64_t start, std::uint64_t end) const {
  // The dereference relies on this class's `read_range_now` always returning a filled optional; a
  // failed range is a filled one that holds the error.
  co_return *read_range_now(start, end);
}

std::optional<std::expected<std::vector<std::uint8_t>, VfsError>> MmapSource::read_range_now(
    std::uint64_t start, std::uint64_t end) const {
  return as_vfs_result(window_.read_range(start, end));
}

Task<std::expected<std::uint64_t, VfsError>> BytesSource::size() const {
  // A null buffer counts as length 0.
  co_return bytes_ ? bytes_->size() : 0;
}

Task<std::expected<std::vector<std::uint8_t>, VfsError>> BytesSource::read_range(
    std::uint64_t start, std::uint64_t end) const {
  co_return *read_range_now(start, end);
}

std::optional<std::expected<std::vector<std::uint8_t>, VfsError>> BytesSource::read_range_now(
    std::uint64_t start, std::uint64_t end) const {
  return as_vfs_result(read_shared_bytes_range(bytes_, start, end));
}

}  // namespace tolvane::domain::vfs
