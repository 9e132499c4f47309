#include "domain/vfs/async_range_source.hpp"

#include "domain/vfs/byte_range.hpp"
#include "platform/runtime/runtime.hpp"

namespace tolvane::domain::vfs {
namespace {

using platform::runtime::block_on_current;

// Runs `task` to completion from the blocking thread and flattens its two error layers: a
// refused or failed wait and the source's VfsError both become I/O errors of kind Other.
template <class T>
std::expected<T, IoError> drive(Task<std::expected<T, VfsError>> task) {
  auto waited = block_on_current(std::move(task));
  if (!waited) return std::unexpected(IoError::other(std::move(waited.error().message)));
  if (!*waited) return std::unexpected(IoError::other(waited->error().to_string()));
  return std::move(**waited);
}

}  // namespace

std::expected<std::uint64_t, IoError> AsyncRangeSource::len() const {
  {
    std::lock_guard lock(known_->mutex);
    if (known_->length) return *known_->length;
  }
  auto length = drive(source_->size());
  if (length) {
    std::lock_guard lock(known_->mutex);
    known_->length = *length;
  }
  return length;
}

std::expected<std::vector<std::uint8_t>, IoError> AsyncRangeSource::read_range(
    std::uint64_t start, std::uint64_t end) const {
  if (auto order = check_range_order(start, end); !order) return std::unexpected(order.error());
  return drive(source_->read_range(start, end));
}

std::unique_ptr<RangeSource> AsyncRangeSource::box_clone() const {
  return std::unique_ptr<RangeSource>(new AsyncRangeSource(source_, known_));
}

}  // namespace tolvane::domain::vfs
