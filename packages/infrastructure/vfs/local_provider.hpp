#pragma once

// `LocalProvider`: the provider of the scheme "local", folders and files on this computer's
// disks. The URI's path, unchanged, is the file-system path. Files are opened as read-only memory
// maps, so pages and archive members are served from the page cache without copying the file;
// a regular file that cannot be mapped (an empty one, or one on a file system without mapping)
// is read as a stream instead.
//
// Holds no state: any number of operations may run at once on any worker threads. Everything
// that touches the disk runs on the runtime's blocking pool, so the operations must run in tasks
// of a runtime. Errors: a URI of another scheme gives InvalidUri "Expected local URI, got: {}"
// (the scheme); a missing path NotFound and a refused one PermissionDenied, both holding the
// URI's text ("local:/..."); anything else the system reports Io. Only regular files are ever
// opened for reading: a folder, a FIFO, a socket or a device gives NotAFile, and opening one
// never waits.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "domain/vfs/vfs_provider.hpp"

namespace tolvane::infrastructure::vfs {

class LocalProvider final : public domain::vfs::VfsProvider {
 public:
  // "local".
  [[nodiscard]] std::string_view scheme() const override;

  // Every entry of the folder (hidden ones included, "." and ".." left out) in the order the
  // system gives them, unsorted. A path that is no folder fails with the system's error as Io.
  [[nodiscard]] domain::vfs::Task<domain::vfs::VfsResult<std::vector<domain::vfs::VfsUri>>> list(
      domain::vfs::VfsUri uri) const override;

  // False: callers sort local listings themselves.
  [[nodiscard]] bool preserves_order() const override { return false; }

  // The entries of `list` with their size and folder flag as the listing reports them: links are
  // not followed (a link to a folder is no folder), `modified` is absent, and a size that cannot
  // be read is 0. An entry whose type cannot be told fails the whole listing with Io.
  [[nodiscard]] domain::vfs::Task<
      domain::vfs::VfsResult<std::vector<std::pair<domain::vfs::VfsUri, domain::vfs::VfsMetadata>>>>
  list_with_metadata(domain::vfs::VfsUri uri) const override;

  // Size, last-write time and folder flag of the path, links followed.
  [[nodiscard]] domain::vfs::Task<domain::vfs::VfsResult<domain::vfs::VfsMetadata>> metadata(
      domain::vfs::VfsUri uri) const override;

  // The whole file as a memory map (window 0 to its length). A regular file that cannot be
  // mapped is served as a stream, after one warning. Links are followed; anything but a regular
  // file is NotAFile.
  [[nodiscard]] domain::vfs::Task<domain::vfs::VfsResult<domain::vfs::VfsFile>> open(
      domain::vfs::VfsUri uri) const override;

  // The first min(`max_bytes`, length) bytes, read with plain reads (for a head, cheaper than a
  // map); at most 64 KiB of a file that reports no length. Anything but a regular file is
  // NotAFile.
  [[nodiscard]] domain::vfs::Task<domain::vfs::VfsResult<std::vector<std::uint8_t>>> read_header(
      domain::vfs::VfsUri uri, std::size_t max_bytes) const override;

  // The URI's scheme is exactly "local".
  [[nodiscard]] bool can_handle(const domain::vfs::VfsUri& uri) const override;
};

}  // namespace tolvane::infrastructure::vfs
