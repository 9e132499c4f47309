#pragma once

// The two ways from an opened `VfsFile` to a blocking `RangeSource`.

#include <cstdint>
#include <expected>
#include <memory>

#include "domain/vfs/range_source.hpp"
#include "domain/vfs/vfs_error.hpp"
#include "domain/vfs/vfs_file.hpp"
#include "platform/runtime/task.hpp"

namespace tolvane::domain::vfs {

// A window becomes an MmapRangeSource, a buffer a BytesRangeSource, a random-access source an
// AsyncRangeSource (so it may only be read on the blocking pool); nothing is read or copied.
// Null for a stream, which is dropped. Immediate; any thread.
[[nodiscard]] std::unique_ptr<RangeSource> range_source_for_file(VfsFile file);

struct OpenedRangeSource {
  std::unique_ptr<RangeSource> source;
  // Bytes read into memory to make the source: a stream's full length, else 0.
  std::uint64_t memory_bytes = 0;
};

// As `range_source_for_file`, except that a stream is first read whole (under its lock) into a
// buffer that a BytesRangeSource then serves. A stream read failure is Io holding that error.
[[nodiscard]] Task<std::expected<OpenedRangeSource, VfsError>> open_range_source(VfsFile file);

}  // namespace tolvane::domain::vfs
