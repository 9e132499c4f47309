/*
 * Serves the members of ZIP archives by splitting each URI into an archive file and an inner path,
 * getting the archive's index and answering from it. `list` and member `metadata` need only the
 * index, while `open` and `read_header` go on through `read_member` to `read_entry`, which reads
 * on the limited blocking lane. Indexes are shared through the cache and built by `build_index` on
 * a miss. An operation keeps its own copy of the index, so removing the cached one does not
 * disturb it.
 */
#include "infrastructure/vfs/zip_provider.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <variant>

#include <fmt/format.h>

#include "domain/vfs/open_range_source.hpp"
#include "infrastructure/vfs/zip_archive.hpp"
#include "platform/logging/log.hpp"
#include "platform/runtime/runtime.hpp"

namespace tolvane::infrastructure::vfs {

using namespace tolvane::platform::logging;
using domain::vfs::IoError;
using domain::vfs::RangeSource;
using domain::vfs::Task;
using domain::vfs::VfsError;
using domain::vfs::VfsFile;
using domain::vfs::VfsMetadata;
using domain::vfs::VfsResult;
using domain::vfs::VfsUri;
using platform::runtime::TaskError;

namespace {

constexpr std::string_view kLogTarget = "tolvane_infrastructure::vfs::zip_provider";
// Counted in the units of `zip_index_weight`: room for 1,048,576 entries when no archive bytes are
// held in memory.
constexpr std::uint64_t kZipCacheWeight = 64ULL * 1024 * 1024;
constexpr std::chrono::seconds kZipCacheLifetime{1800};

std::string some_or_none(std::optional<std::uint64_t> value) {
  return value ? fmt::format("Some({})", *value) : std::string("None");
}

bool is_root(std::string_view inner_path) {
  return inner_path.empty() || inner_path == "/";
}

// For a job that failed to run to its end; errors that the job itself returns are passed on
// unchanged instead.
VfsError task_failed(const TaskError& failure) {
  return VfsError::io(IoError::other(failure.message));
}

// A member URI splits at its last "!/", so a member whose path holds "!/" (with '\' read as '/')
// would be split inside its name and could never be opened: such entries are left out of the
// index, and so out of every listing, with one warning per archive.
void leave_out_unaddressable(std::vector<ArchiveEntry>& entries, std::string_view archive) {
  // Erasing shifts positions in the vector but leaves each entry's `index` field alone, so the two
  // can differ afterwards.
  const std::size_t left_out = std::erase_if(entries, [](const ArchiveEntry& entry) {
    return zip_entry_path(entry.name).find("!/") != std::string::npos;
  });
  if (left_out > 0) {
    log_warn(kLogTarget,
             "{} entries of {} are left out: their names hold \"!/\", which a member "
             "URI cannot carry",
             left_out, archive);
  }
}

}  // namespace

std::uint32_t zip_index_weight(const ZipIndex& index) noexcept {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  const std::uint64_t entries = index.names ? index.names->entries().size() : 0;
  // The limit is tested before multiplying, so the product cannot wrap. Both parts are capped at
  // `kMax`, so their sum fits in 64 bits and the cast below loses nothing. 1,000 entries with
  // 5,000,000 bytes in memory weigh 64,000 + 5,000,000 = 5,064,000.
  const std::uint64_t entry_weight = entries > kMax / 64 ? kMax : entries * 64;
  const std::uint64_t total = std::min(kMax, entry_weight + std::min(kMax, index.memory_bytes));
  return static_cast<std::uint32_t>(total);
}

std::shared_ptr<ZipCache> make_zip_cache() {
  return std::make_shared<ZipCache>(ZipCache::Options{
      .max_weight = kZipCacheWeight,
      .weigher = zip_index_weight,
      .time_to_live = kZipCacheLifetime,
  });
}

platform::runtime::BlockingLane& zip_read_semaphore() {
  // Never destroyed: reads may still hold places while static objects are torn down.
  static auto* lane = new platform::runtime::BlockingLane(4);
  return *lane;
}

ZipProvider::ZipProvider(std::shared_ptr<ZipCache> cache, const domain::vfs::VfsRegistry& registry)
    : cache_(std::move(cache)), registry_(registry) {}

std::string_view ZipProvider::scheme() const {
  return "zip";
}

bool ZipProvider::can_handle(const VfsUri& uri) const {
  return uri.scheme == "zip";
}

// Looks in the cache first and otherwise joins or starts the single build for this key. The
// `build` lambda borrows `source` and `shown` from this coroutine's frame, so it must not outlive
// the call.
Task<VfsResult<ZipIndex>> ZipProvider::ensure_cache(VfsUri source) const {
  const std::string shown = source.redacted();
  log_debug(kLogTarget, "ensure_cache start {}", shown);
  if (std::optional<ZipIndex> hit = cache_->get(source)) {
    log_debug(kLogTarget, "ensure_cache hit {}", shown);
    co_return std::move(*hit);
  }
  auto build = [this, &source, &shown]() -> Task<VfsResult<ZipIndex>> {
    // The previous build may have inserted between our miss and our turn.
    if (std::optional<ZipIndex> hit = cache_->get(source)) {
      log_debug(kLogTarget, "ensure_cache hit {}", shown);
      co_return std::move(*hit);
    }
    VfsResult<ZipIndex> built = co_await build_index(source);
    // Only a successful build is inserted, so a later call after a failure opens the archive
    // again.
    if (built) {
      cache_->insert(source, *built);
      log_debug(kLogTarget, "ensure_cache done {}", shown);
    }
    co_return built;
  };
  auto flight = index_builds_.run(source, std::move(build));
  co_return co_await std::move(flight);
}

Task<VfsResult<ZipIndex>> ZipProvider::build_index(const VfsUri& source) const {
  const std::string shown = source.redacted();
  log_debug(kLogTarget, "ensure_cache opening source {}", shown);
  VfsResult<VfsFile> file = co_await registry_.open(source);
  if (!file) co_return std::unexpected(std::move(file.error()));
  // The length and the form are noted before `*file` is moved into `open_range_source` below;
  // afterwards they could no longer be relied on.
  const std::optional<std::uint64_t> known_len = file->known_len();
  log_debug(kLogTarget, "ensure_cache opened source {} len={}", shown, some_or_none(known_len));

  // A buffer (an archive read out of another archive) is held in memory for as long as the index
  // is, so it counts like a stream read into memory.
  const bool buffered = std::holds_alternative<VfsFile::Bytes>(file->form());
  auto opened = co_await domain::vfs::open_range_source(std::move(*file));
  if (!opened) co_return std::unexpected(std::move(opened.error()));
  ZipIndex index;
  // A 5,000,000-byte buffer adds 5,000,000 to what the source reports for itself; a buffer of
  // unknown length adds nothing. `zip_index_weight` charges the sum to the cache.
  index.memory_bytes = opened->memory_bytes + (buffered ? known_len.value_or(0) : 0);
  index.source = std::shared_ptr<const RangeSource>(std::move(opened->source));

  log_debug(kLogTarget, "ensure_cache parsing central directory for {}", shown);
  // The job owns a share of the source and a copy of the text, so it does not depend on this
  // coroutine's frame while it parses on another thread.
  auto parse = [source = index.source, shown] { return read_central_directory(*source, shown); };
  auto parsed = co_await platform::runtime::spawn_blocking(std::move(parse));
  // Two layers of result: the outer one says whether the job ran, the inner one whether the
  // central directory could be read.
  if (!parsed) co_return std::unexpected(task_failed(parsed.error()));
  if (!*parsed) co_return std::unexpected(std::move(parsed->error()));
  log_debug(kLogTarget, "ensure_cache parsed {} entries for {}", (*parsed)->size(), shown);
  // This has to happen before the entries move into the name index, which is const and has already
  // built its listings from them.
  leave_out_unaddressable(**parsed, shown);
  index.names = std::make_shared<const ZipNameIndex>(std::move(**parsed));
  // Made anew for each build and shared by every copy of the index, so an archive that is indexed
  // again starts without confirmed passwords or opened handles.
  index.confirmed_passwords = std::make_shared<ConfirmedPasswords>();
  index.general_reader_handles = std::make_shared<GeneralReaderHandles>();
  co_return index;
}

// Finds the entry, prepares the password context and runs the read on the lane. Taking `index` by
// value keeps the names alive, and with them the entry that `found` points to.
Task<VfsResult<std::vector<std::uint8_t>>> ZipProvider::read_entry(
    ZipIndex index, VfsUri source, std::string inner_path, std::optional<std::uint64_t> cap) const {
  const ArchiveEntry* found = index.names->find(inner_path);
  if (found == nullptr) {
    co_return std::unexpected(
        VfsError::not_found(fmt::format("Entry not found in ZIP: {}", inner_path)));
  }
  const std::uint64_t entry_index = found->index;

  platform::runtime::Runtime* runtime = platform::runtime::Runtime::current();
  if (runtime == nullptr) {
    co_return std::unexpected(task_failed(TaskError{"read_entry called outside a runtime"}));
  }
  // Recording a password's use is a database write: the page does not wait for it.
  auto defer_remember = [runtime](std::function<void()> remember) {
    // A refused job loses only the record of the password's use; the read and its result are
    // unaffected.
    if (!runtime->submit_blocking(std::move(remember))) {
      log_debug(kLogTarget, "password use not recorded: the runtime is shutting down");
    }
  };
  // The archive key is the full URI text, not the redacted form, so it must stay out of log lines
  // and error texts.
  ArchivePasswordContext password{source.to_string(), registry_.password_resolver(),
                                  index.confirmed_passwords, std::move(defer_remember)};
  // The job copies the entry and shares the source and the handles, because a cancelled caller can
  // drop its index while the read is still running. The captured `handles` also keeps the raw
  // pointer passed below valid.
  auto read = [source = index.source, handles = index.general_reader_handles, entry = *found, cap,
               password = std::move(password)] {
    log_debug(kLogTarget, "read_entry start index={} max_bytes={}", entry.index,
              some_or_none(cap));
    return read_entry_direct(*source, entry, cap, password, handles.get());
  };
  // A cancelled caller stops waiting (and gives its place back) at once; a read already started
  // then runs to its end and its result is dropped.
  auto joined = co_await zip_read_semaphore().run(std::move(read));
  // A failure of the lane's job becomes an I/O error here; an error from the read itself is inside
  // `*joined` and is returned as it is.
  if (!joined) co_return std::unexpected(task_failed(joined.error()));
  log_debug(kLogTarget, "read_entry done index={}", entry_index);
  co_return std::move(*joined);
}

Task<VfsResult<std::vector<std::uint8_t>>> ZipProvider::read_member(
    VfsUri uri, std::optional<std::uint64_t> cap) const {
  auto parts = domain::vfs::parse_zip_uri(uri);
  if (!parts) co_return std::unexpected(std::move(parts.error()));
  // Tested before the index is fetched, so asking for the root as a file never opens the archive.
  if (is_root(parts->inner_path)) {
    co_return std::unexpected(VfsError::not_a_file(uri.redacted()));
  }
  // For a nested archive this step can read a member of the outer archive through this same
  // function. It finishes before `read_entry` asks for a place on the lane, so this read holds
  // none of the four places while it waits for the index.
  VfsResult<ZipIndex> index = co_await ensure_cache(parts->source);
  if (!index) co_return std::unexpected(std::move(index.error()));
  co_return co_await read_entry(std::move(*index), std::move(parts->source),
                                std::move(parts->inner_path), cap);
}

Task<VfsResult<std::vector<std::uint8_t>>> ZipProvider::read_header(VfsUri uri,
                                                                    std::size_t max_bytes) const {
  // A `max_bytes` of 0 is a cap of 0, unlike the `nullopt` by which `open` asks for the whole
  // member.
  co_return co_await read_member(std::move(uri), max_bytes);
}

Task<VfsResult<VfsFile>> ZipProvider::open(VfsUri uri) const {
  VfsResult<std::vector<std::uint8_t>> bytes = co_await read_member(std::move(uri), std::nullopt);
  if (!bytes) co_return std::unexpected(std::move(bytes.error()));
  co_return VfsFile::from_vec(std::move(*bytes));
}

Task<VfsResult<VfsMetadata>> ZipProvider::metadata(VfsUri uri) const {
  auto parts = domain::vfs::parse_zip_uri(uri);
  if (!parts) co_return std::unexpected(std::move(parts.error()));
  if (is_root(parts->inner_path)) {
    // The root needs no index: the archive file's metadata is asked for only to learn whether it
    // can be read, and its values are dropped. A file that is not a valid archive can therefore
    // still report as a folder here.
    VfsResult<VfsMetadata> file = co_await registry_.metadata(parts->source);
    if (!file) co_return std::unexpected(std::move(file.error()));
    co_return VfsMetadata{.size = 0, .modified = std::nullopt, .is_dir = true};
  }
  VfsResult<ZipIndex> index = co_await ensure_cache(parts->source);
  if (!index) co_return std::unexpected(std::move(index.error()));
  co_return archive_entry_metadata(*index->names, parts->inner_path);
}

Task<VfsResult<std::vector<VfsUri>>> ZipProvider::list(VfsUri uri) const {
  const std::string shown = uri.redacted();
  log_debug(kLogTarget, "list start {}", shown);
  auto parts = domain::vfs::parse_zip_uri(uri);
  if (!parts) co_return std::unexpected(std::move(parts.error()));
  VfsResult<ZipIndex> index = co_await ensure_cache(parts->source);
  if (!index) co_return std::unexpected(std::move(index.error()));
  // The root is not a special case here, unlike in `read_member`: an empty inner path and "/" are
  // handed on as they came. The callback turns each child's path into a URI of the same archive.
  std::vector<VfsUri> children =
      list_archive_dir(*index->names, parts->source, parts->inner_path,
                       [](std::string_view container, std::string_view inner) {
                         return VfsUri::zip_entry(container, inner);
                       });
  log_debug(kLogTarget, "list done {} result=Ok({})", shown, children.size());
  co_return children;
}

// `uri` must be the archive file's own URI, the key that `ensure_cache` uses, not that of a
// member. An archive nested inside it is cached under a key of its own, which this call does not
// remove.
Task<void> ZipProvider::invalidate(VfsUri uri) const {
  (void)cache_->remove(uri);
  log_debug(kLogTarget, "Cleared cache for {}", uri.redacted());
  co_return;
}

}  // namespace tolvane::infrastructure::vfs
