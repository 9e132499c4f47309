#pragma once

// `ZipProvider`: the provider of the scheme "zip", the members of ZIP archives, of CBZ files and
// of archives stored inside other archives. A member URI is the archive file's URI text, "!/" and
// the inner path (zip:local:/c/a.cbz!/001.jpg); the container root has an empty inner path.
//
// An archive's central directory is read once and kept as a `ZipIndex` in the provider's cache,
// keyed by the archive file's URI exactly as `parse_zip_uri` gives it (two spellings of one file
// are two keys). The index is never compared with the file: a changed archive is served from the
// old index until `invalidate`, eviction or expiry. Archive files are opened through the
// registry, so a nested archive is read whole out of its outer archive by this provider again.
//
// Member names match byte for byte, except that '\' and '/' are one separator (see
// `ZipNameIndex`): no trimming of '/', no case folding. Member reads run on the blocking pool, at
// most four at once in the whole process (`zip_read_semaphore`).
// Encrypted members ask the registry's password resolver, with the archive file's URI text
// (credentials included) as the archive key, unless the password that last opened one of the
// archive's entries opens this one too; the resolver is told of every password that opened an
// entry in a job of its own, after the read. Log lines and error texts show URIs redacted.
//
// Thread-safe; the asynchronous operations run in tasks of a runtime. Concurrent misses for one
// archive share one open and parse; failures are never cached.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "domain/vfs/range_source.hpp"
#include "domain/vfs/single_flight.hpp"
#include "domain/vfs/vfs_cache.hpp"
#include "domain/vfs/vfs_provider.hpp"
#include "domain/vfs/vfs_registry.hpp"
#include "infrastructure/vfs/archive_entry.hpp"
#include "infrastructure/vfs/confirmed_passwords.hpp"
#include "infrastructure/vfs/general_reader_handles.hpp"
#include "infrastructure/vfs/zip_name_index.hpp"
#include "platform/runtime/blocking_lane.hpp"

namespace tolvane::infrastructure::vfs {

// The cached state of one archive; copies share the entries and the source.
struct ZipIndex {
  // Every central-directory record, in directory order, with their names indexed.
  std::shared_ptr<const ZipNameIndex> names;
  // The archive file's bytes, shared by every member read of this archive.
  std::shared_ptr<const domain::vfs::RangeSource> source;
  // Archive bytes held in memory for `source`: the length of a file that came as a stream or as
  // a byte buffer (a nested archive); 0 for a memory map or a remote source.
  std::uint64_t memory_bytes = 0;
  // The passwords that reads of this archive checked to their end; they end with the index.
  std::shared_ptr<ConfirmedPasswords> confirmed_passwords;
  // libzip's opened archive, kept for the reads of encrypted and unusual entries; closed with
  // the index.
  std::shared_ptr<GeneralReaderHandles> general_reader_handles;
};

using ZipCache = domain::vfs::VfsCache<ZipIndex>;

// 64 per entry plus the bytes held in memory, at most 4,294,967,295.
[[nodiscard]] std::uint32_t zip_index_weight(const ZipIndex& index) noexcept;

// The ZIP cache of the program: 64 MiB of weight, entries expiring 1800 s after insertion.
[[nodiscard]] std::shared_ptr<ZipCache> make_zip_cache();

// The process-wide limit of 4 ZIP member reads running at a time, each holding one of its places;
// made at first use, never destroyed.
[[nodiscard]] platform::runtime::BlockingLane& zip_read_semaphore();

class ZipProvider final : public domain::vfs::VfsProvider {
 public:
  // `registry` opens archive files and holds the password resolver; it must outlive the
  // provider (the registry that holds the provider does).
  ZipProvider(std::shared_ptr<ZipCache> cache, const domain::vfs::VfsRegistry& registry);

  // "zip".
  [[nodiscard]] std::string_view scheme() const override;

  // The direct children of a folder of the archive (the top level for an empty inner path or
  // "/"), files and folders in order of first appearance; hidden and "__MACOSX" paths left out,
  // no filter on file types. A folder nothing lies under lists as empty.
  [[nodiscard]] domain::vfs::Task<domain::vfs::VfsResult<std::vector<domain::vfs::VfsUri>>> list(
      domain::vfs::VfsUri uri) const override;

  // False: callers sort the names themselves.
  [[nodiscard]] bool preserves_order() const override { return false; }

  // The container root is a folder of size 0 without a time when the archive file's metadata
  // can be read (its error otherwise); a member has its uncompressed size and folder flag.
  [[nodiscard]] domain::vfs::Task<domain::vfs::VfsResult<domain::vfs::VfsMetadata>> metadata(
      domain::vfs::VfsUri uri) const override;

  // The whole uncompressed member as a byte buffer. The root is NotAFile "Not a file: {}".
  [[nodiscard]] domain::vfs::Task<domain::vfs::VfsResult<domain::vfs::VfsFile>> open(
      domain::vfs::VfsUri uri) const override;

  // The first `max_bytes` uncompressed bytes of the member (all of a shorter one). The root is
  // NotAFile.
  [[nodiscard]] domain::vfs::Task<domain::vfs::VfsResult<std::vector<std::uint8_t>>> read_header(
      domain::vfs::VfsUri uri, std::size_t max_bytes) const override;

  // Drops the cached index of the archive file `uri`, cached or not, and logs that it did.
  // Operations holding a copy of the index finish with it.
  [[nodiscard]] domain::vfs::Task<void> invalidate(domain::vfs::VfsUri uri) const override;

  // The scheme is exactly "zip".
  [[nodiscard]] bool can_handle(const domain::vfs::VfsUri& uri) const override;

  // The index of the archive file `source`: from the cache, or opened through the registry,
  // parsed on the blocking pool and inserted. Errors of the open, of the byte source and of the
  // parse come back unchanged and leave the cache as it was.
  [[nodiscard]] domain::vfs::Task<domain::vfs::VfsResult<ZipIndex>> ensure_cache(
      domain::vfs::VfsUri source) const;

  // The uncompressed bytes of the entry named `inner_path` (first match), whole
  // or at most `cap`; NotFound "Entry not found in ZIP: {}" without one. Holds a place of
  // `zip_read_semaphore` while it reads; a caller that is cancelled gives it back at once.
  [[nodiscard]] domain::vfs::Task<domain::vfs::VfsResult<std::vector<std::uint8_t>>> read_entry(
      ZipIndex index, domain::vfs::VfsUri source, std::string inner_path,
      std::optional<std::uint64_t> cap) const;

 private:
  [[nodiscard]] domain::vfs::Task<domain::vfs::VfsResult<ZipIndex>> build_index(
      const domain::vfs::VfsUri& source) const;
  [[nodiscard]] domain::vfs::Task<domain::vfs::VfsResult<std::vector<std::uint8_t>>> read_member(
      domain::vfs::VfsUri uri, std::optional<std::uint64_t> cap) const;

  std::shared_ptr<ZipCache> cache_;
  const domain::vfs::VfsRegistry& registry_;
  // Index builds under way, by archive file URI; later misses wait for them.
  domain::vfs::SingleFlight<domain::vfs::VfsUri, domain::vfs::VfsResult<ZipIndex>> index_builds_;
};

}  // namespace tolvane::infrastructure::vfs
