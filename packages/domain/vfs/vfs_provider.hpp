#pragma once

// `VfsProvider`: the interface of one storage kind (local files, ZIP archives, books, network
// shares). The rest of the program reaches a storage kind only through these operations, picked
// by the URI's scheme.
//
// Providers are shared between threads through shared handles and must be safe for concurrent
// use. The asynchronous operations are tasks that may run on any worker thread of the runtime;
// the provider must outlive each task started on it (the registry keeps providers for the whole
// process). URIs are taken by value so that a task owns what it works on.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "domain/vfs/vfs_error.hpp"
#include "domain/vfs/vfs_file.hpp"
#include "domain/vfs/vfs_metadata.hpp"
#include "domain/vfs/vfs_uri.hpp"
#include "platform/runtime/task.hpp"

namespace tolvane::domain::vfs {

template <class T>
using VfsResult = std::expected<T, VfsError>;

// The pixel size a caller wants from `open_with_size_hint`.
struct SizeHint {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

class VfsProvider {
 public:
  virtual ~VfsProvider() = default;

  // 1. The scheme this provider serves, its registry key ("local", "zip", ...).
  [[nodiscard]] virtual std::string_view scheme() const = 0;

  // 2. The direct children of a folder-like location (a folder, a container root, a folder
  // inside a container).
  [[nodiscard]] virtual Task<VfsResult<std::vector<VfsUri>>> list(VfsUri uri) const = 0;

  // 3. True when `list` already gives pages in reading order, so callers keep it instead of
  // sorting names.
  [[nodiscard]] virtual bool preserves_order() const = 0;

  // 4. The children with their metadata, in `list` order. Default: `list`, then `metadata` of
  // each child in turn; the first error is returned and the pairs collected so far are dropped.
  [[nodiscard]] virtual Task<VfsResult<std::vector<std::pair<VfsUri, VfsMetadata>>>>
  list_with_metadata(VfsUri uri) const;

  // 5. Size, modification time and folder flag of one location.
  [[nodiscard]] virtual Task<VfsResult<VfsMetadata>> metadata(VfsUri uri) const = 0;

  // 6. An opened handle on a file's bytes.
  [[nodiscard]] virtual Task<VfsResult<VfsFile>> open(VfsUri uri) const = 0;

  // 7. `open` with the pixel size the caller wants. Default: `open`, the hint ignored.
  [[nodiscard]] virtual Task<VfsResult<VfsFile>> open_with_size_hint(
      VfsUri uri, std::optional<SizeHint> hint) const;

  // 8. The first bytes of a file, at most `max_bytes` (enough for an image's dimensions).
  // Default: `open`, then the head of that file, a shorter file whole: a window or buffer is
  // copied from its start, a stream read under its lock until the limit or its end, a source
  // asked its size and then one range from 0 to the smaller of the limit and that size. Errors of
  // `open` and of a source come back as they are; a stream's read errors as Io.
  [[nodiscard]] virtual Task<VfsResult<std::vector<std::uint8_t>>> read_header(
      VfsUri uri, std::size_t max_bytes) const;

  // 9. Drops whatever the provider caches for the location (a container's index). Never fails.
  // Default: nothing.
  [[nodiscard]] virtual Task<void> invalidate(VfsUri uri) const;

  // 10. Whether this provider serves the URI: its scheme equals the provider's exactly.
  [[nodiscard]] virtual bool can_handle(const VfsUri& uri) const = 0;
};

}  // namespace tolvane::domain::vfs
