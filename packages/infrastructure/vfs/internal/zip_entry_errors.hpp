#pragma once

// The errors of an entry's bytes that the direct reader and the general reader share, each with
// the `DamagedData` cause.

#include <cstdint>

#include "domain/vfs/vfs_error.hpp"
#include "infrastructure/vfs/archive_entry.hpp"

namespace tolvane::infrastructure::vfs::internal {

// `Zip` "CRC mismatch for {}".
[[nodiscard]] domain::vfs::VfsError crc_mismatch(const ArchiveEntry& entry);

// `Zip`: a declared size above `kMaxInflatedSize`, refused before any work.
[[nodiscard]] domain::vfs::VfsError entry_too_large(const ArchiveEntry& entry,
                                                    std::uint64_t declared);

// `Zip`: the data decodes to more bytes than the directory declares (or, for a descriptor entry
// declaring no size, than `kMaxInflatedSize`).
[[nodiscard]] domain::vfs::VfsError inflates_past_declared(const ArchiveEntry& entry,
                                                           std::uint64_t declared);

}  // namespace tolvane::infrastructure::vfs::internal
