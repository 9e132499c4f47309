/*
 * Turns an opened file into a blocking range source by moving the content out of whichever form
 * the file holds. `open_range_source` deals with streams itself, reading them into a shared
 * buffer, and leaves the other forms to `range_source_for_file`.
 */
#include "domain/vfs/open_range_source.hpp"

#include "domain/vfs/async_range_source.hpp"

namespace tolvane::domain::vfs {

std::unique_ptr<RangeSource> range_source_for_file(VfsFile file) {
  // A reference into the by-value parameter, so the moves below empty this function's own file.
  VfsFile::Form& form = file.form();
  if (auto* mmap = std::get_if<VfsFile::Mmap>(&form)) {
    return std::make_unique<MmapRangeSource>(std::move(mmap->window));
  }
  if (auto* bytes = std::get_if<VfsFile::Bytes>(&form)) {
    return std::make_unique<BytesRangeSource>(std::move(bytes->data));
  }
  if (auto* random = std::get_if<VfsFile::RandomAccess>(&form)) {
    return std::make_unique<AsyncRangeSource>(std::move(random->source));
  }
  return nullptr;
}

Task<std::expected<OpenedRangeSource, VfsError>> open_range_source(VfsFile file) {
  if (std::holds_alternative<VfsFile::Stream>(file.form())) {
    auto bytes = co_await VfsFile::read_all(std::move(file));
    if (!bytes) co_return std::unexpected(VfsError::io(std::move(bytes.error())));
    // Taken before the move on the next line, which hands the buffer's contents over.
    const std::uint64_t length = bytes->size();
    auto shared = std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
    co_return OpenedRangeSource{std::make_unique<BytesRangeSource>(std::move(shared)), length};
  }
  std::unique_ptr<RangeSource> source = range_source_for_file(std::move(file));
  // Streams have already returned above, so null here means that none of the three other forms
  // matched.
  if (!source) {
    co_return std::unexpected(VfsError::io(IoError::other("missing random-access source")));
  }
  co_return OpenedRangeSource{std::move(source), 0};
}

}  // namespace tolvane::domain::vfs
