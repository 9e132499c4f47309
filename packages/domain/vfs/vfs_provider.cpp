/*
 * Builds the optional operations of a storage kind on the `list`, `metadata` and `open` it must
 * supply, so overriding those three also changes what the defaults return. Reading a header opens
 * the file and passes its content to the matching `head_of`, or for a stream to
 * `read_stream_up_to`. Errors travel as values: the first one ends the task, and I/O errors are
 * wrapped as VfsError on the way.
 */
#include "domain/vfs/vfs_provider.hpp"

#include <algorithm>

namespace tolvane::domain::vfs {
namespace {

// Clamping to the window's length lets a short file come back whole: a limit of 64 on a 10-byte
// window asks for 10 bytes.
VfsResult<std::vector<std::uint8_t>> head_of(const MmapWindow& window, std::uint64_t limit) {
  auto head = window.read_range(0, std::min(limit, window.len()));
  if (!head) return std::unexpected(VfsError::io(std::move(head.error())));
  return std::move(*head);
}

std::vector<std::uint8_t> head_of(const SharedBytes& bytes, std::uint64_t limit) {
  // A null buffer counts as an empty file.
  if (!bytes) return {};
  const auto count = static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(limit, bytes->size()));
  return std::vector<std::uint8_t>(bytes->begin(), bytes->begin() + count);
}

// The task holds its own handle on the source, which keeps it alive while either await is
// suspended.
Task<VfsResult<std::vector<std::uint8_t>>> head_of(std::shared_ptr<RandomAccessSource> source,
                                                   std::uint64_t limit) {
  auto size = co_await source->size();
  if (!size) co_return std::unexpected(std::move(size.error()));
  auto bytes = co_await source->read_range(0, std::min(limit, *size));
  if (!bytes) co_return std::unexpected(std::move(bytes.error()));
  // A source never answers with more than it was asked; should one, the limit still holds.
  if (bytes->size() > limit) bytes->resize(static_cast<std::size_t>(limit));
  co_return std::move(*bytes);
}

}  // namespace

Task<VfsResult<std::vector<std::pair<VfsUri, VfsMetadata>>>> VfsProvider::list_with_metadata(
    VfsUri uri) const {
  auto children = co_await list(std::move(uri));
  if (!children) co_return std::unexpected(std::move(children.error()));
  std::vector<std::pair<VfsUri, VfsMetadata>> entries;
  entries.reserve(children->size());
  for (VfsUri& child : *children) {
    // `child` is copied into the call, so it is still whole when it is moved into the pair below.
    auto metadata_of_child = co_await metadata(child);
    if (!metadata_of_child) co_return std::unexpected(std::move(metadata_of_child.error()));
    entries.emplace_back(std::move(child), *metadata_of_child);
  }
  co_return entries;
}

Task<VfsResult<VfsFile>> VfsProvider::open_with_size_hint(VfsUri uri,
                                                          std::optional<SizeHint>) const {
  co_return co_await open(std::move(uri));
}

Task<VfsResult<std::vector<std::uint8_t>>> VfsProvider::read_header(VfsUri uri,
                                                                    std::size_t max_bytes) const {
  auto file = co_await open(std::move(uri));
  if (!file) co_return std::unexpected(std::move(file.error()));
  const std::uint64_t limit = max_bytes;
  // `form` refers into `file`, which lives in this task's frame and so outlasts the awaits below.
  VfsFile::Form& form = file->form();
  if (auto* mmap = std::get_if<VfsFile::Mmap>(&form)) co_return head_of(mmap->window, limit);
  if (auto* bytes = std::get_if<VfsFile::Bytes>(&form)) co_return head_of(bytes->data, limit);
  if (auto* stream = std::get_if<VfsFile::Stream>(&form)) {
    auto head = co_await read_stream_up_to(std::move(stream->stream), limit);
    if (!head) co_return std::unexpected(VfsError::io(std::move(head.error())));
    co_return std::move(*head);
  }
  co_return co_await head_of(std::move(std::get<VfsFile::RandomAccess>(form).source), limit);
}

Task<void> VfsProvider::invalidate(VfsUri) const {
  co_return;
}

}  // namespace tolvane::domain::vfs
