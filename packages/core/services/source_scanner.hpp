#pragma once

// How a scan tells comics from other entries and fans out over them: the checks of a source's
// children, the image search inside folders and archives, the candidate rules of an imported
// path, the plan that brings the stored rows in line with what was found, and the thumbnail
// tasks of a scan. `SourceService::scan_source` puts them together.
//
// A check that cannot tell (a metadata or listing failure, an archive that cannot be listed, a
// task that died) says so instead of answering "not a comic": a scan never deletes a stored
// comic because a check failed.
//
// Tasks of a runtime; every read goes through the registry they are given. Log lines under
// kSourceScannerTarget show URIs in their credential-free form only.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/services/password_service.hpp"
#include "core/services/thumbnail_service.hpp"
#include "domain/entities/comic.hpp"
#include "domain/vfs/vfs_metadata.hpp"
#include "domain/vfs/vfs_registry.hpp"
#include "domain/vfs/vfs_uri.hpp"
#include "persistence/repositories/comic_repository.hpp"
#include "platform/runtime/join_handle.hpp"
#include "platform/runtime/semaphore.hpp"
#include "platform/runtime/task.hpp"

namespace tolvane::core::services {

inline constexpr std::string_view kSourceScannerTarget = "tolvane_core::services::source_scanner";

// The box the scan's thumbnails are fitted into, and how many of one scan are made at once.
inline constexpr std::uint32_t kScanThumbnailSize = 300;
inline constexpr std::size_t kScanThumbnailPermits = 4;
// `contains_images` looks this many folder levels below where it starts, and no deeper.
inline constexpr std::uint32_t kMaxImageSearchDepth = 5;

// Whether a check found a comic (or an image): the answer, or the error that kept it from one.
using CheckResult = std::expected<bool, std::string>;

// A location on an SMB, FTP or WebDAV share: by its scheme, or by the archive file its member
// path names ("smb:", "ftp:", "webdav:", "webdavs:" at the start of the path).
[[nodiscard]] bool is_remote_uri(const domain::vfs::VfsUri& uri);

// An entry a scan passes over: its name begins with "." or is "__MACOSX", or a component of the
// part of its text below `root_text` (the location the walk started from) is hidden. The
// location itself is not judged, so a library inside a hidden folder keeps its comics.
[[nodiscard]] bool is_hidden_entry(const domain::vfs::VfsUri& entry, std::string_view root_text);

// The relative path of a source's child: its text after the connection text without leading
// '/'s, or its file name when the text does not begin with the connection text (a local
// source: "local:" comes first). Pure.
[[nodiscard]] std::string child_relative_path(const domain::vfs::VfsUri& child,
                                              std::string_view connection);

// Whether an image lies in the folder or container `uri` (a container is searched from its
// root), depth-first through sub-folders up to kMaxImageSearchDepth levels; archives inside do
// not count. An error when no image was found and a listing or metadata read failed on the way.
[[nodiscard]] platform::runtime::Task<CheckResult> contains_images(
    domain::vfs::VfsUri uri, std::uint32_t depth,
    std::shared_ptr<const domain::vfs::VfsRegistry> registry);

// Whether a child of a source's root is a comic: a remote container by its name alone (nothing
// is read), a local container when it holds an image, a folder when it directly holds an image,
// a container or any sub-folder. An error when a read failed before the answer was known.
[[nodiscard]] platform::runtime::Task<CheckResult> is_valid_comic_container(
    domain::vfs::VfsUri uri, std::shared_ptr<const domain::vfs::VfsRegistry> registry);

// Why a path is no comic. `Unreadable` (with its error) when the walk found nothing and could
// not read part of the tree.
enum class CandidateRejectionKind : std::uint8_t { IsSource, Unrecognized, Unreadable };

struct CandidateRejection {
  CandidateRejectionKind kind = CandidateRejectionKind::Unrecognized;
  std::string error;

  friend bool operator==(const CandidateRejection&, const CandidateRejection&) = default;
};

// "IsSource", "Unrecognized", "Unreadable".
[[nodiscard]] std::string_view candidate_rejection_name(CandidateRejectionKind kind);

// A location of a folder tree that `classify_candidate` could not list or tell the kind of, and
// the error that kept it out.
struct SkippedLocation {
  domain::vfs::VfsUri location;
  std::string error;
};

// A path `classify_candidate` accepted, with what its walk had to leave out (in walk order).
struct CandidateAcceptance {
  std::vector<SkippedLocation> skipped;
};

// Whether `uri` is one comic: a container holding images, or a folder tree with images and no
// container anywhere (one holding containers is a library folder: IsSource). The whole tree is
// walked, hidden entries passed over, each folder entered once (a symlink loop ends). What
// cannot be read is left out and the tree judged by the rest: images still make a comic (the
// skipped locations returned); with nothing found, the first skipped location's error makes
// it Unreadable.
[[nodiscard]] platform::runtime::Task<std::expected<CandidateAcceptance, CandidateRejection>>
classify_candidate(domain::vfs::VfsUri uri,
                   std::shared_ptr<const domain::vfs::VfsRegistry> registry);

// One visible child of a source's root, to be checked.
struct ChildCheck {
  std::string relative_path;
  domain::vfs::VfsUri uri;
};

// How many child checks of one scan run at once, and how many of its thumbnail tasks are started
// ahead of the one it waits for: tied to the cores, so that a scan of any size holds a bounded
// number of blocking threads and task frames, whatever the library's size.
[[nodiscard]] std::size_t scan_tasks_in_flight();

// A local child's metadata as a check saw it before finding it a comic. The same size and
// modification time at the next scan tell the child unchanged: still a comic, with nothing
// opened.
using ChildStamp = domain::vfs::VfsMetadata;
using ChildStamps = std::unordered_map<std::string, ChildStamp>;

// The stamps of the children each source's last scan found to be comics, by source id, then by
// the child's text form. Kept in memory only: after a start, a source's first scan checks every
// child. Thread-safe; every operation takes the lock for itself only.
class CheckedChildren {
 public:
  // The stamps of `source_id`'s last scan; empty before one.
  [[nodiscard]] std::shared_ptr<const ChildStamps> of(const std::string& source_id) const;
  // Replaces the stamps of `source_id` by `stamps` (what the scan that ends found).
  void replace(const std::string& source_id, std::shared_ptr<const ChildStamps> stamps);
  void forget(const std::string& source_id);

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<const ChildStamps>> sources_;
};

// What a child's check found, and the stamp to keep when it found a comic.
struct StampedCheck {
  CheckResult result;
  std::optional<ChildStamp> stamp;
};

// `is_valid_comic_container` of a child with its debug line; a local child whose metadata equals
// `known` (what it had when last found a comic) is a comic without being read further.
[[nodiscard]] platform::runtime::Task<StampedCheck> check_child(
    domain::vfs::VfsUri uri, std::shared_ptr<const domain::vfs::VfsRegistry> registry,
    std::optional<ChildStamp> known);

// The places inside `source` that other sources hold, as paths relative to its root: a folder
// split off into a source of its own, a file imported on its own. A scan of `source` leaves
// each of them, and everything under it, to that source, so that no comic is stored twice.
// Paths are compared as texts, trailing "/" aside. Pure.
[[nodiscard]] std::vector<std::string> nested_source_paths(
    const domain::entities::Source& source, const std::vector<domain::entities::Source>& all);

// The children to check, in listing order: those not hidden and whose relative path is not at
// or under one of `left_out`. Pure.
[[nodiscard]] std::vector<ChildCheck> children_to_check(
    std::vector<domain::vfs::VfsUri> children, const std::string& connection,
    const std::vector<std::string>& left_out = {});

// What the child checks found, by relative path (a later child with the same path replacing an
// earlier one): the comics in listing order, and the children whose check failed.
class ScanChildren {
 public:
  void add_comic(std::string relative_path, domain::vfs::VfsUri uri);
  void add_unchecked(std::string relative_path, std::string error);

  [[nodiscard]] const std::vector<std::pair<std::string, domain::vfs::VfsUri>>& comics() const {
    return comics_;
  }
  [[nodiscard]] const std::unordered_map<std::string, std::string>& unchecked() const {
    return unchecked_;
  }

 private:
  std::vector<std::pair<std::string, domain::vfs::VfsUri>> comics_;
  std::unordered_map<std::string, std::size_t> comic_index_;
  std::unordered_map<std::string, std::string> unchecked_;
};

struct ThumbnailJob {
  std::string comic_id;
  domain::vfs::VfsUri uri;
};

// A stored comic kept because its check failed.
struct KeptComic {
  std::string comic_id;
  std::string relative_path;
  std::string error;
};

struct ScanChanges {
  // Stored comics that are no longer among the children and whose check did not fail.
  std::vector<std::string> removed_ids;
  // One new row per child comic not stored yet, in listing order.
  std::vector<domain::entities::Comic> new_comics;
  // The new comics, and the stored ones still found that have no thumbnail.
  std::vector<ThumbnailJob> thumbnail_jobs;
  // The root of every child comic that is a container file.
  std::vector<domain::vfs::VfsUri> container_roots;
  // Stored comics found again under another relative path, as (comic id, path): a name stored
  // with U+FFFD in place of bytes that were not UTF-8, as earlier versions stored it, is the
  // one child whose escaped name shows as it (`shown_path_text`); the row keeps its progress.
  std::vector<std::pair<std::string, std::string>> moved;
  std::vector<KeptComic> kept;
};

// The plan that brings the stored rows of the source in line with the children. Pure; linear in
// the number of stored rows and children.
[[nodiscard]] ScanChanges plan_scan_changes(const std::string& source_id,
                                            const ScanChildren& children,
                                            const persistence::repositories::ThumbnailRefs& stored);

enum class ThumbnailOutcomeKind : std::uint8_t { Generated, Failed, Locked };

struct ThumbnailOutcome {
  ThumbnailOutcomeKind kind = ThumbnailOutcomeKind::Failed;
  std::string comic_id;
  // Why a Failed one failed.
  std::string error;
};

// What one scan's thumbnail tasks share: the service that makes them, the row they are written
// to, the scan's permits, and the probe that tells a locked archive (none: no comic is locked).
struct ThumbnailTaskContext {
  ThumbnailService thumbnails;
  persistence::repositories::ComicRepository comics;
  std::shared_ptr<platform::runtime::AsyncSemaphore> permits;
  std::shared_ptr<const PasswordService> password_probe;
};

// One task per job, all started at once, each generating and storing under one permit; a failed
// generation of an archive whose probe ends in PasswordRequired is `Locked`. Handles in job
// order. Only in a task of a runtime.
[[nodiscard]] std::vector<platform::runtime::JoinHandle<ThumbnailOutcome>> spawn_thumbnail_tasks(
    const ThumbnailTaskContext& context, std::vector<ThumbnailJob> jobs);

// One of those tasks, started alone.
[[nodiscard]] platform::runtime::JoinHandle<ThumbnailOutcome> spawn_thumbnail_task(
    const ThumbnailTaskContext& context, ThumbnailJob job);

}  // namespace tolvane::core::services
