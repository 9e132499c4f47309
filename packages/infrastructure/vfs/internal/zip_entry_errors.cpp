/*
 * Builds the ZIP errors for an entry whose checksum or size is wrong, naming the entry in each
 * text and giving byte counts where size is the matter.
 */
#include "infrastructure/vfs/internal/zip_entry_errors.hpp"

#include <fmt/format.h>

#include "infrastructure/vfs/internal/zip_records.hpp"

namespace tolvane::infrastructure::vfs::internal {

using domain::vfs::VfsError;
using domain::vfs::VfsErrorCause;

VfsError crc_mismatch(const ArchiveEntry& entry) {
  return VfsError::zip(fmt::format("CRC mismatch for {}", entry.name))
      .with_cause(VfsErrorCause::DamagedData);
}

VfsError entry_too_large(const ArchiveEntry& entry, std::uint64_t declared) {
  return VfsError::zip(
      fmt::format("entry {} is too large to inflate: {} bytes declared, at most {} are read",
                  entry.name, declared, kMaxInflatedSize));
}

VfsError inflates_past_declared(const ArchiveEntry& entry, std::uint64_t declared) {
  // Both conditions are needed: the entry states no size and the limit stood in for it, so the
  // general text would wrongly present the limit as the entry's own claim. An entry declaring 100
  // bytes gets "more than its declared 100 bytes" instead.
  if (entry.uncompressed_size == 0 && declared == kMaxInflatedSize) {
    // A descriptor entry that declares no size, stopped at the limit.
    return VfsError::zip(fmt::format("entry {} inflates to more than {} bytes, the most read whole",
                                     entry.name, kMaxInflatedSize))
        .with_cause(VfsErrorCause::DamagedData);
  }
  return VfsError::zip(fmt::format("entry {} inflates to more than its declared {} bytes",
                                   entry.name, declared))
      .with_cause(VfsErrorCause::DamagedData);
}

}  // namespace tolvane::infrastructure::vfs::internal
