#pragma once

// `SourceService`: the library's sources and the comics that hang on them. It adds local
// sources, removes a source or a comic with its thumbnail file and series memberships, shows a
// local source's folder, tells folder comics from archives, finds the comic an imported path
// already has, makes import paths canonical, scans sources (source_service_scan.cpp, over the
// recognition of source_scanner.hpp) and imports dropped and picked paths
// (source_service_import.cpp).
//
// Shared by handle (`std::shared_ptr`) with the whole UI; any thread. The synchronous operations
// block on the database for each repository call they make (the sources page calls them on the
// UI thread); no transaction spans an operation, so a failure part-way leaves what was done
// before it. The asynchronous ones are tasks of a runtime and move their blocking work to its
// blocking pool. Logs under kSourceServiceTarget.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/services/image_cache_service.hpp"
#include "core/services/import_outcome.hpp"
#include "core/services/password_service.hpp"
#include "core/services/remote_source.hpp"
#include "core/services/source_scanner.hpp"
#include "core/services/scan_report.hpp"
#include "core/services/sources_event.hpp"
#include "core/services/split_outcome.hpp"
#include "core/services/thumbnail_service.hpp"
#include "domain/entities/batch_job.hpp"
#include "domain/entities/comic.hpp"
#include "domain/entities/source.hpp"
#include "domain/vfs/vfs_registry.hpp"
#include "persistence/repositories/comic_repository.hpp"
#include "persistence/repositories/series_repository.hpp"
#include "persistence/repositories/source_repository.hpp"
#include "platform/dialogs/file_dialogs.hpp"
#include "platform/runtime/task.hpp"

namespace tolvane::core::services {

inline constexpr std::string_view kSourceServiceTarget = "tolvane_core::services::source_service";

// Shows a folder in the desktop's file manager (`platform::process::open_in_explorer_watched` in
// the program, which blocks while it watches the file manager start): nothing, or why not, for the
// UI to word.
using FolderOpener = std::function<std::expected<void, platform::process::OpenFolderError>(
    std::string_view folder_path)>;

// What the service reaches outside the database; the composition root fills it, tests put
// doubles in.
struct SourceServiceEnvironment {
  // Where the comic thumbnails "{id}.webp" live: `default_thumbnail_dir()` in the program.
  std::string thumbnail_dir;
  std::shared_ptr<platform::dialogs::FileDialogs> dialogs;
  FolderOpener open_folder;
  // Where every read of a source goes: the process's registry in the program.
  std::shared_ptr<const domain::vfs::VfsRegistry> registry;
};

// The name a local source gets from its path when none is given: the last component, with
// trailing "/" and "." components passed over; "Unknown" when there is none or it is "..".
// Shown as a person reads it: bytes that are not UTF-8 as U+FFFD (`shown_path_text`). Pure.
[[nodiscard]] std::string local_source_name(std::string_view path);

class SourceService {
 public:
  // The covers the start's backfill makes at once: few, beside the first frames.
  static constexpr std::size_t kBackfillPermits = 2;

  // Builds the thumbnail service over the folder, the cache and the registry; it creates the
  // folder (a failure only makes the writes fail later).
  SourceService(persistence::repositories::SourceRepository source_repo,
                persistence::repositories::ComicRepository comic_repo,
                std::shared_ptr<const persistence::repositories::SeriesRepository> series_repo,
                std::shared_ptr<ImageCacheService> image_cache,
                SourceServiceEnvironment environment);

  // Stores a new enabled local source for `path` (not checked, not made canonical; the system's
  // bytes stored as their text, `VfsUri::local_from_str`), named `name` or after the path
  // (`local_source_name`). The repository's error,
  // for instance for a path a source already has; then nothing is stored.
  [[nodiscard]] std::expected<domain::entities::Source, std::string> add_local_source(
      const std::string& path, std::optional<std::string> name,
      std::optional<std::vector<std::uint8_t>> security_bookmark) const;

  // Takes the comic out of each of its series (deleting a series left without members), deletes
  // its row and then its thumbnail file. The comic's files are never touched. The first failing
  // call ends it with its text, a failed read of a series' members included; series handled
  // before stay changed, and the thumbnail stays while the row does.
  [[nodiscard]] std::expected<void, std::string> remove_comic(const std::string& comic_id) const;

  // `remove_comic` of each of the source's comics (by name), then the source row. A failed read
  // of its comics ends it with that text before anything is deleted; the first failing removal
  // ends it with its text, the remaining comics and the row staying.
  [[nodiscard]] std::expected<void, std::string> remove_source(const std::string& source_id) const;

  // `remove_source`, for undoing a source just added; a failure is only logged (WARN "Failed to
  // roll back source {}: {}").
  void rollback_source(const std::string& source_id) const;

  // Shows a local source's folder; other kinds open nothing and succeed. A source that is gone
  // is a missing path; else the opener's failure. Blocks as long as the opener: off the UI
  // thread.
  [[nodiscard]] std::expected<void, platform::process::OpenFolderError> open_source_folder(
      const std::string& source_id) const;

  // Whether the comic is a plain folder of a local or single source (its path names no
  // container file). Judged from the stored paths only; false when its source is gone.
  [[nodiscard]] bool is_folder_comic(const domain::entities::Comic& comic) const;
  // The same judgement for a caller that has read the comic's source already.
  [[nodiscard]] static bool is_folder_comic(const domain::entities::Source& source,
                                            const domain::entities::Comic& comic);

  // The first comic of the first single source (by name) whose path is `path` byte for byte; a
  // matching source without comics is passed over.
  [[nodiscard]] std::optional<domain::entities::Comic> find_single_source_comic(
      const std::string& path) const;

  // The canonical absolute form of `path` (links, "." and ".." resolved; a path's text or the
  // system's bytes), as the text that gives its bytes back (`path_text`). The system's error text
  // when the path cannot be resolved. A task; the file system is asked on the blocking pool.
  [[nodiscard]] platform::runtime::Task<std::expected<std::string, std::string>>
  resolve_import_path(std::filesystem::path path) const;

  // Asks for a folder in the native picker titled `title` and adds it (`add_local_source`, no name, no
  // bookmark). kNoFolderChosen "No folder selected" when the user cancels; kNotAFolder "Not a
  // folder: {path}" for a path that is no folder (nothing stored); kAlreadySource with the
  // insert's text when a source has that path already; else kOther with the picker's or the
  // insert's text. A task; the service must outlive it.
  [[nodiscard]] platform::runtime::Task<std::expected<domain::entities::Source, AddSourceFailure>>
  add_local_source_from_picker(std::string title) const;

  // Imports one dropped or picked path (the system's bytes, whatever their encoding) as a comic
  // of its own: the path made canonical, then Existing when a single source of that path holds
  // a comic, else, when it is one comic (a container with images, or a folder tree with images
  // and no container, whatever of it cannot be read left out with WARN "Import of {} leaves out
  // {}: {}"), a new single source (named after the path, with the bookmark) scanned at once:
  // Added with its comic. Refusals: PathUnreadable (the resolution's or the walk's error text),
  // IsSource, Unrecognized (also when the scan fails, WARN "Import of {} failed during scan:
  // {}", or stores no comic; the new source is rolled back), Storage (the source row cannot be
  // stored). Each refusal is logged: WARN "Failed to import {}: {}". Texts show the path with
  // invalid UTF-8 as U+FFFD. A task; the service must outlive it.
  [[nodiscard]] platform::runtime::Task<ImportItemResult> import_path(
      std::filesystem::path path, std::optional<std::vector<std::uint8_t>> security_bookmark) const;

  // Asks for files in the native open-file dialog titled `title` (several at once, no folders)
  // and gives their paths as the dialog gave them; none when the user cancels, or when no dialog
  // can be shown (logged). A task; the service must outlive it.
  [[nodiscard]] platform::runtime::Task<std::vector<std::filesystem::path>> pick_import_paths(
      std::string title) const;

  // What the split of a folder comic would make: the path of each folder and container file
  // directly in the comic's folder, in plain byte order. NotFound (no such comic or source, or
  // no folder there), NotLocal (before the folder is looked at), NotAFolder, Storage (the
  // listing failed), ImageFolder (an image lies directly in it), NoCandidates. Changes nothing.
  // A task; the service must outlive it.
  [[nodiscard]] platform::runtime::Task<std::expected<std::vector<std::string>, SplitRejection>>
  split_candidates(std::string comic_id) const;

  // Splits a folder comic: after the checks of `split_candidates`, its folder's canonical path
  // becomes a local source (the first local source of that path, else a new one; the comic's own
  // single source of that path turns local), which is rescanned; then the comic goes
  // (`remove_comic`), and with it a single source left without comics. Storage when a step
  // fails: a source this split added is rolled back, a reused single source and its comic are
  // as they were; after a failed removal the new comics stay beside the comic. NoCandidates when
  // the rescan stored none. A task; the service must outlive it.
  [[nodiscard]] platform::runtime::Task<std::expected<SplitOutcome, SplitRejection>> split_comic(
      std::string comic_id) const;

  // The archive unlocker of the scans, and the probe that tells a locked archive from a broken
  // one. Without it a scan reports no comic locked and asks for no password. Install it before
  // the service is shared.
  void set_password_service(std::shared_ptr<PasswordService> password_service);

  // Brings the stored comics of `source` (as given, not read again) in line with what its
  // location holds one level down (a single source: the location itself): removes the vanished
  // comics, inserts the new ones (one transaction each), makes the missing thumbnails (at most
  // four at once), drops the cached indexes of its archives, then asks, one after another in
  // the library window, for the passwords of the comics whose archives stayed locked. A comic
  // whose check failed is kept, and so is the stored comic at `kept_path` whatever the location
  // holds (a split keeps the folder's own comic until its children are stored). The new comics,
  // or the failure that stopped it: "Invalid remote URI: {}" (kOther), "Invalid path: {}" (the
  // source's path; kFolderGone), the root's VFS error (`root_scan_failure`), a failed read of the
  // stored rows (before any write) or a failed write (kOther). Never changes the source row. A
  // task.
  [[nodiscard]] platform::runtime::Task<
      std::expected<std::vector<domain::entities::Comic>, ScanFailure>>
  scan_source(domain::entities::Source source,
              std::optional<std::string> kept_path = std::nullopt) const;

  // Makes the covers that a scan cut off (a killed run) left unmade: every comic of an enabled
  // source that has no thumbnail gets one, at most kBackfillPermits at a time, asking for no
  // password. For the start, once. Gives how many were made; failures are logged. A task.
  [[nodiscard]] platform::runtime::Task<std::size_t> backfill_covers() const;

  // What the last scan of the source that got as far as its children passed over (children it
  // could not read, containers without pages, covers not made), none before one did. Any thread.
  [[nodiscard]] std::optional<ScanReport> last_scan_report(const std::string& source_id) const {
    return scan_reports_->get(source_id);
  }

  // `scan_source` of the stored source, then its last scan time stamped (only that column of the
  // row as it is then). "Source not found"; a failed stamp's text although the comics are
  // stored (both kOther). A task.
  [[nodiscard]] platform::runtime::Task<
      std::expected<std::vector<domain::entities::Comic>, ScanFailure>>
  rescan_source(std::string source_id, std::optional<std::string> kept_path = std::nullopt) const;

  // Every enabled source (by name), one after another: a failed scan is logged (WARN "Failed to
  // scan source {}: {}") and the next one follows; a successful one is stamped. The failed ones
  // in that order (one without a source when the sources cannot be read). A task.
  [[nodiscard]] platform::runtime::Task<std::vector<SourceScanFailure>> scan_all_sources() const;

  // A new remote source row for the request, not stored: its URI from the kind's builder (the
  // path's leading "/" removed first), user name and password none when empty, domain and port
  // as given. "Use add() for local sources" for a local or single kind, or the builder's text.
  [[nodiscard]] std::expected<domain::entities::Source, std::string> build_remote_source(
      const RemoteSourceRequest& request) const;
  // `build_remote_source`, then stored: the repository's text when that fails (a source with the
  // same URI exists, for one). Asks no server.
  [[nodiscard]] std::expected<domain::entities::Source, std::string> add_remote_source(
      const RemoteSourceRequest& request) const;
  // The metadata of the request's location through the registry, credentials added: nothing
  // when any came back, else "连接失败: {}" with the VFS error; "无法解析连接 URI: {}"
  // (redacted) when the connection text does not parse. Limited only by the provider's own
  // time limits. A task.
  [[nodiscard]] platform::runtime::Task<std::expected<void, std::string>> test_remote_connection(
      RemoteSourceRequest request) const;
  // The folders (no files) of one `list_with_metadata` on the server, in its order, carrying the
  // connection's credentials: of the request's own folder for "" or "/", else of `server_path`
  // counted from the server's root. "无法解析 URI: {}" (redacted), "列目录失败: {}" for an
  // unknown scheme or a failed listing. A task.
  [[nodiscard]] platform::runtime::Task<
      std::expected<std::vector<domain::vfs::VfsUri>, std::string>>
  list_remote_folders(RemoteSourceRequest request, std::string server_path) const;

  [[nodiscard]] const persistence::repositories::SourceRepository& source_repo() const {
    return source_repo_;
  }
  [[nodiscard]] const persistence::repositories::ComicRepository& comic_repo() const {
    return comic_repo_;
  }
  [[nodiscard]] const ThumbnailService& thumbnail_service() const { return thumbnail_service_; }

  // The cover of `comic` made from its first page and stored, as a scan makes it, once its
  // archive has been unlocked; its source is `source`, or the stored one (none: nothing is made). A failure is logged:
  // "Unlocked comic {} but thumbnail backfill failed: {}". A task.
  [[nodiscard]] platform::runtime::Task<void> make_unlocked_cover(
      domain::entities::Comic comic, std::optional<domain::entities::Source> source) const;

 private:
  struct SplitSubject {
    domain::entities::Comic comic;
    domain::entities::Source source;
  };
  [[nodiscard]] platform::runtime::Task<std::expected<SplitSubject, SplitRejection>>
  load_split_subject(std::string comic_id) const;
  [[nodiscard]] platform::runtime::Task<std::expected<std::vector<std::string>, SplitRejection>>
  list_split_candidates(const SplitSubject& subject) const;
  [[nodiscard]] platform::runtime::Task<void> undo_split_target(const SplitSubject& subject,
                                                                std::string target_id,
                                                                bool added_target,
                                                                bool reuses_single) const;
  [[nodiscard]] platform::runtime::Task<ImportItemResult> import_resolved_path(
      const std::filesystem::path& path,
      std::optional<std::vector<std::uint8_t>> security_bookmark) const;
  [[nodiscard]] platform::runtime::Task<void> unlock_locked_comics(
      const domain::entities::Source& source,
      const std::vector<domain::entities::Comic>& new_comics,
      const std::vector<std::string>& locked) const;

  persistence::repositories::SourceRepository source_repo_;
  persistence::repositories::ComicRepository comic_repo_;
  std::shared_ptr<const persistence::repositories::SeriesRepository> series_repo_;
  SourceServiceEnvironment environment_;
  ThumbnailService thumbnail_service_;
  std::shared_ptr<PasswordService> password_service_;
  // What the last scan of each source found, so that the next one reads only what changed.
  std::shared_ptr<CheckedChildren> checked_children_ = std::make_shared<CheckedChildren>();
  std::shared_ptr<ScanReports> scan_reports_ = std::make_shared<ScanReports>();
};

// The sources page's "add folder" task: `add_local_source_from_picker`, one LocalSourceAdded
// with its result, then a repaint request.
[[nodiscard]] platform::runtime::Task<void> add_local_folder_task(
    std::shared_ptr<const SourceService> service, std::string picker_title, SourcesEventSender events,
    std::function<void()> request_repaint);

// The sources page's scan tasks: the operation, one SourceRescanned (or AllSourcesScanned), then
// a repaint request.
[[nodiscard]] platform::runtime::Task<void> rescan_source_task(
    std::shared_ptr<const SourceService> service, std::string source_id, SourcesEventSender events,
    std::function<void()> request_repaint);
[[nodiscard]] platform::runtime::Task<void> scan_all_sources_task(
    std::shared_ptr<const SourceService> service, SourcesEventSender events,
    std::function<void()> request_repaint);

// The sources page's "open folder" task: `open_source_folder` on the blocking pool, one
// SourceFolderOpened with its result, then a repaint request.
[[nodiscard]] platform::runtime::Task<void> open_source_folder_task(
    std::shared_ptr<const SourceService> service, std::string source_id, SourcesEventSender events,
    std::function<void()> request_repaint);

// The sources page's delete task: `remove_source` on the blocking pool (a source of thousands of
// comics takes seconds), one SourceRemoved with its result, then a repaint request.
[[nodiscard]] platform::runtime::Task<void> remove_source_task(
    std::shared_ptr<const SourceService> service, std::string source_id, SourcesEventSender events,
    std::function<void()> request_repaint);

// The library window's import tasks: the dropped paths (in their order, as the system gave
// them), or the files picked in the open-file dialog, imported one after another; then one
// ImportOutcome of them all, sent even when nothing was picked, and a repaint request.
[[nodiscard]] platform::runtime::Task<void> import_dropped_task(
    std::shared_ptr<const SourceService> service, std::vector<std::filesystem::path> paths,
    ImportOutcomeSender outcomes, std::function<void()> request_repaint);
[[nodiscard]] platform::runtime::Task<void> import_picker_task(
    std::shared_ptr<const SourceService> service, std::string picker_title, ImportOutcomeSender outcomes,
    std::function<void()> request_repaint);

// The split dialog's tasks: the preview (one SplitPreview with the number of candidates, or the
// rejection) and the split itself (one SplitOutcome or the rejection), each followed by a
// repaint request.
[[nodiscard]] platform::runtime::Task<void> split_preview_task(
    std::shared_ptr<const SourceService> service, std::string comic_id, std::string comic_name,
    SplitMessageSender messages, std::function<void()> request_repaint);
[[nodiscard]] platform::runtime::Task<void> split_apply_task(
    std::shared_ptr<const SourceService> service, std::string comic_id,
    SplitMessageSender messages, std::function<void()> request_repaint);

// The remote-source wizard's tasks: the operation, one ConnectionTested with the page's test
// number (or one RemoteFolderListed with the path as given), then a repaint request.
[[nodiscard]] platform::runtime::Task<void> remote_connection_test_task(
    std::shared_ptr<const SourceService> service, RemoteSourceRequest request,
    std::uint64_t test_number, SourcesEventSender events, std::function<void()> request_repaint);
[[nodiscard]] platform::runtime::Task<void> remote_folder_browse_task(
    std::shared_ptr<const SourceService> service, RemoteSourceRequest request, std::string path,
    SourcesEventSender events, std::function<void()> request_repaint);

// The library card action that removes a comic of a single source from the library: removes
// that source with its comic; a comic of any other kind of source is left alone (success).
// "Comic not found", "Source not found", or the removal's text. Blocking: run it on the blocking
// pool.
[[nodiscard]] std::expected<void, std::string> remove_single_source_job(
    const std::string& comic_id, const SourceService& service,
    const persistence::repositories::ComicRepository& comic_repo);

// A comic offered as the input of a batch-upscale job.
struct BatchJobChoice {
  std::string comic_id;
  std::string comic_name;
  std::string source_name;
  // The comic's location with its source's credentials in clear, since the job reads it: show
  // and log only its redacted form.
  std::string location;
  domain::entities::BatchInputKind input_kind = domain::entities::BatchInputKind::Local;

  friend bool operator==(const BatchJobChoice&, const BatchJobChoice&) = default;
};

// One choice per comic whose source row exists, in the order of `comics`. Blocking: one source
// lookup per distinct source.
[[nodiscard]] std::vector<BatchJobChoice> batch_job_choices(
    const std::vector<domain::entities::Comic>& comics,
    const persistence::repositories::SourceRepository& source_repo);

}  // namespace tolvane::core::services
