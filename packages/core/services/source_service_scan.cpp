// The scanning operations of the source service: one source brought in line with what its
// location holds, the rescan and scan-all that stamp the last scan time, and the sources page's
// two scan tasks.

#include <algorithm>
#include <deque>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "core/services/comic_location.hpp"
#include "core/services/internal/blocking_call.hpp"
#include "core/services/source_scanner.hpp"
#include "core/services/source_service.hpp"
#include "infrastructure/vfs/init.hpp"
#include "platform/memory/allocator_tuning.hpp"
#include "platform/logging/log.hpp"
#include "platform/runtime/runtime.hpp"

namespace tolvane::core::services {

namespace {

using domain::entities::Comic;
using domain::entities::Source;
using domain::entities::SourceType;
using domain::vfs::VfsUri;
using platform::logging::log_debug;
using platform::logging::log_info;
using platform::logging::log_warn;
using platform::runtime::Task;

using internal::on_blocking_pool;
using ScanResult = std::expected<std::vector<Comic>, ScanFailure>;

// Wraps a failure that has no kind of its own, leaving the message as its only detail.
std::unexpected<ScanFailure> other_failure(std::string message) {
  return std::unexpected(ScanFailure{ScanFailureKind::kOther, std::move(message)});
}

// The source row as stored now, or none; a read that cannot complete is none as well.
Task<std::optional<Source>> read_source(persistence::repositories::SourceRepository sources,
                                        std::string id) {
  // The closure owns the repository handle and the id, since it runs on another thread than the
  // coroutine that made it.
  auto read = [sources = std::move(sources), id = std::move(id)] { return sources.get_by_id(id); };
  co_return co_await internal::read_on_blocking_pool(std::move(read));
}

// Sets only the last scan time of the row as it is now, so that an edit saved during the scan
// (a new password, a new name) is not undone. A source removed meanwhile is left alone.
Task<std::expected<void, std::string>> stamp_last_scan(
    persistence::repositories::SourceRepository sources, std::string id) {
  // The repository is copied here because the save below needs it again.
  std::optional<Source> current = co_await read_source(sources, std::move(id));
  // A missing row ends in success, so a rescan whose source was removed meanwhile still returns
  // its comics.
  if (!current) co_return std::expected<void, std::string>();
  current->last_scan_time = domain::entities::utc_now();
  auto save = [sources = std::move(sources), row = std::move(*current)] {
    return sources.update(row);
  };
  co_return co_await on_blocking_pool(std::move(save));
}

}  // namespace

// Without a password service a scan still runs to its end, but scan_source then skips the prompts
// for locked comics.
void SourceService::set_password_service(std::shared_ptr<PasswordService> password_service) {
  password_service_ = std::move(password_service);
}

// Collects the children of the root, compares them with the stored rows, then deletes, moves and
// inserts rows and makes covers. The result holds the new comics only. The last scan time is left
// to the callers. Every exit before the plan leaves the stored comics as they were, so an
// unreachable root costs no rows. The stored row at kept_path is shielded from removal.
Task<ScanResult> SourceService::scan_source(Source source,
                                           std::optional<std::string> kept_path) const {
  const std::shared_ptr<const domain::vfs::VfsRegistry>& registry = environment_.registry;
  const std::string connection = source.connection_uri();
  // Only a remote address can fail to parse here; the local branch always yields a value.
  std::optional<VfsUri> root = is_remote_source(source.source_type)
                                   ? VfsUri::parse(connection)
                                   : std::optional<VfsUri>(VfsUri::local_from_str(connection));
  if (!root) co_return other_failure(fmt::format("Invalid remote URI: {}", source.path));
  // The root is asked first, so that one that cannot be reached ends the scan instead of looking
  // like an empty one, whose comics would all be removed.
  auto root_metadata = co_await registry->metadata(*root);
  if (!root_metadata) {
    co_return std::unexpected(root_scan_failure(root_metadata.error(), source.source_type));
  }

  ScanChildren children;
  ScanReport report;
  // A single source is its own only candidate: the root is the comic, and its relative path is
  // empty.
  if (source.source_type == SourceType::Single) {
    auto classified = co_await classify_candidate(*root, registry);
    if (classified) {
      for (const SkippedLocation& skipped : classified->skipped) {
        log_debug(kSourceScannerTarget, "single root: left out {}: {}", skipped.location.redacted(),
                  skipped.error);
      }
      children.add_comic("", *root);
    } else if (classified.error().kind == CandidateRejectionKind::Unreadable) {
      // A root that could not be read is noted as unchecked, not as absent, so the plan can keep
      // its stored comic. The report copies the error before the next line moves it away.
      report.unreadable.add(std::string(root->display_name()), classified.error().error);
      children.add_unchecked("", std::move(classified.error().error));
    } else {
      // Any other rejection adds no child at all, so to the plan the stored comic is one the
      // location no longer holds.
      log_debug(kSourceScannerTarget, "single root rejected: {}",
                candidate_rejection_name(classified.error().kind));
    }
  } else {
    if (!root_metadata->is_dir) {
      // A file where the folder was: the folder is gone.
      co_return std::unexpected(
          ScanFailure{ScanFailureKind::kFolderGone, fmt::format("Invalid path: {}", source.path)});
    }
    auto listed = co_await registry->list(*root);
    if (!listed) co_return std::unexpected(root_scan_failure(listed.error(), source.source_type));
    log_debug(kSourceScannerTarget, "scan: found {} children in source root", listed->size());
    // The rows of all sources serve to find those nested in this one, whose paths go into the
    // choice of children to check.
    auto read_sources = [sources = source_repo_] { return sources.get_all_without_comic_counts(); };
    const std::vector<Source> all_sources =
        co_await internal::read_on_blocking_pool(std::move(read_sources));
    std::vector<ChildCheck> checks =
        children_to_check(std::move(*listed), connection, nested_source_paths(source, all_sources));
    const std::shared_ptr<const ChildStamps> known = checked_children_->of(source.id);
    // Filled afresh with the comics recognised in this scan, so stamps of children that have gone
    // drop out when it replaces the old set.
    auto found = std::make_shared<ChildStamps>();
    found->reserve(checks.size());
    // A few checks at a time, taken in listing order: the threads and frames a scan holds do not
    // grow with the library.
    platform::runtime::Runtime& runtime = *platform::runtime::Runtime::current();
    const std::size_t in_flight = scan_tasks_in_flight();
    std::deque<platform::runtime::JoinHandle<StampedCheck>> running;
    // next counts the checks started and taken those collected, so running holds next minus taken
    // handles. With three checks and two in flight the order is start 0, start 1, take 0, start 2,
    // take 1, take 2. The limit must be at least one, or front() would be called on an empty
    // queue.
    for (std::size_t next = 0, taken = 0; taken < checks.size();) {
      if (next < checks.size() && running.size() < in_flight) {
        std::optional<ChildStamp> stamp;
        // The key is the text of the child's URI, the same form under which the stamp is stored
        // below; changing one means changing both.
        if (const auto seen = known->find(checks[next].uri.to_string()); seen != known->end()) {
          stamp = seen->second;
        }
        running.push_back(runtime.spawn(check_child(checks[next].uri, registry, std::move(stamp))));
        ++next;
        continue;
      }
      // Handles are collected in the order they were started, so the front of the queue belongs to
      // this child.
      ChildCheck& child = checks[taken++];
      auto checked = co_await running.front().join();
      running.pop_front();
      // A check can fail in two ways: its task did not finish, or it finished with an error of its
      // own. Both leave the child unchecked, which is not the same as being no comic.
      if (!checked) {
        report.unreadable.add(child.relative_path, checked.error().message);
        children.add_unchecked(std::move(child.relative_path), std::move(checked.error().message));
      } else if (!checked->result) {
        report.unreadable.add(child.relative_path, checked->result.error());
        children.add_unchecked(std::move(child.relative_path), std::move(checked->result.error()));
      } else if (*checked->result) {
        // The stamp is stored before the next line moves the URI that forms its key.
        if (checked->stamp) found->insert_or_assign(child.uri.to_string(), *checked->stamp);
        children.add_comic(std::move(child.relative_path), std::move(child.uri));
      } else if (child.uri.is_container()) {
        // The recognition rule passes it over; the card says so.
        report.without_pages.add(std::move(child.relative_path), {});
      }
    }
    // Reached only after every check was collected; a scan that ended earlier keeps the previous
    // stamps.
    checked_children_->replace(source.id, std::move(found));
  }

  // The plan deletes what the stored rows hold and the children lack: without the rows, nothing.
  auto read_stored = [comics = comic_repo_, id = source.id] {
    return comics.try_get_thumbnail_refs(id);
  };
  auto stored = co_await on_blocking_pool(std::move(read_stored));
  if (!stored) co_return other_failure(std::move(stored.error()));
  // With its row taken out, the plan cannot see this comic and so cannot list it for removal.
  if (kept_path) stored->erase(*kept_path);
  ScanChanges changes = plan_scan_changes(source.id, children, *stored);
  for (const KeptComic& kept : changes.kept) {
    log_warn(kSourceScannerTarget, "Kept comic {} at {}: its check failed: {}", kept.comic_id,
             kept.relative_path, kept.error);
  }

  // The deletes, moves and inserts are separate writes. A failure in one ends the scan and leaves
  // the earlier ones in place; the next scan plans again from the rows as they then are.
  if (!changes.removed_ids.empty()) {
    // The ids are copied, as the covers and the log line below still need them.
    auto remove = [comics = comic_repo_, ids = changes.removed_ids] {
      return comics.delete_many(ids);
    };
    if (auto removed = co_await on_blocking_pool(std::move(remove)); !removed) {
      co_return other_failure(std::move(removed.error()));
    }
    // Only once the rows are gone: a failed delete leaves every comic with its cover.
    for (const std::string& id : changes.removed_ids) {
      // The row is already gone, so a cover that cannot be deleted is only logged and does not
      // fail the scan.
      if (auto deleted = thumbnail_service_.delete_thumbnail(id); !deleted) {
        log_warn(kSourceScannerTarget, "Thumbnail of removed comic {} kept: {}", id,
                 deleted.error());
      }
    }
  }
  if (!changes.moved.empty()) {
    auto move = [comics = comic_repo_, moves = changes.moved] { return comics.move_many(moves); };
    if (auto moved = co_await on_blocking_pool(std::move(move)); !moved) {
      co_return other_failure(std::move(moved.error()));
    }
  }
  if (!changes.new_comics.empty()) {
    auto insert = [comics = comic_repo_, rows = changes.new_comics] {
      return comics.insert_many(rows);
    };
    if (auto inserted = co_await on_blocking_pool(std::move(insert)); !inserted) {
      co_return other_failure(std::move(inserted.error()));
    }
  }

  // All cover tasks of this scan share the one semaphore in this context. A context made per task
  // would give each its own permits and lift the limit.
  const ThumbnailTaskContext context{
      .thumbnails = thumbnail_service_,
      .comics = comic_repo_,
      .permits = std::make_shared<platform::runtime::AsyncSemaphore>(kScanThumbnailPermits),
      .password_probe = password_service_,
  };
  std::size_t generated = 0;
  std::vector<std::string> locked;
  {
    // Started a few ahead of the one waited for, not all at once: the permits bound the work,
    // this bounds the waiting tasks a large first scan would otherwise hold.
    std::deque<platform::runtime::JoinHandle<ThumbnailOutcome>> running;
    auto jobs = std::move(changes.thumbnail_jobs);
    // At least as many tasks as there are permits, since with fewer some permits would lie unused.
    const std::size_t ahead = std::max(scan_tasks_in_flight(), kScanThumbnailPermits);
    // Starts jobs until the window is full, then waits for the oldest. It goes on after the last
    // job has started until the queue is empty, so no cover task is left behind unjoined.
    for (std::size_t next = 0; next < jobs.size() || !running.empty();) {
      if (next < jobs.size() && running.size() < ahead) {
        running.push_back(spawn_thumbnail_task(context, std::move(jobs[next++])));
        continue;
      }
      auto outcome = co_await running.front().join();
      running.pop_front();
      // A task that gave no outcome counts neither as generated nor as failed.
      if (!outcome) continue;
      if (outcome->kind == ThumbnailOutcomeKind::Generated) ++generated;
      // The increment sits in the condition: every failed cover is counted, but only the first,
      // which finds the count at zero, leaves its error as the cause.
      if (outcome->kind == ThumbnailOutcomeKind::Failed && report.covers_failed++ == 0) {
        report.cover_cause = std::move(outcome->error);
      }
      if (outcome->kind == ThumbnailOutcomeKind::Locked)
        locked.push_back(std::move(outcome->comic_id));
    }
  }
  // What writes cut off by a killed process left is gone once a scan has ended. A job that
  // cannot run leaves it to the next scan or start.
  auto sweep = [thumbnails = thumbnail_service_] { thumbnails.remove_left_writes(); };
  // Started once the loop above has joined the cover tasks of this scan, and awaited before the
  // scan goes on.
  auto swept = platform::runtime::spawn_blocking(std::move(sweep));
  (void)co_await std::move(swept);
  log_info(kSourceScannerTarget,
           "Scanned source {}: {} new, {} thumbs generated, {} deleted, {} locked", source.id,
           changes.new_comics.size(), generated, changes.removed_ids.size(), locked.size());
  // Put only by a scan that came this far, so a failed one leaves the earlier report in place.
  scan_reports_->put(source.id, std::move(report));
  // Done after the covers, so that no cover task of this scan has its container's cache dropped
  // while it works.
  for (VfsUri& container_root : changes.container_roots) {
    co_await infrastructure::vfs::invalidate_container_cache(std::move(container_root), *registry);
  }
  // The thumbnails' buffers and the dropped archive indexes are freed by now, but the heaps keep
  // them; a library rescanned through a day would grow by them with every scan. Nothing waits.
  if (platform::runtime::Runtime* runtime = platform::runtime::Runtime::current()) {
    (void)runtime->submit_blocking(platform::memory::release_free_memory);
  }
  // Comes last because a prompt waits for the user: rows, covers and report are stored by then.
  // The caller still gets its result only after the last prompt is answered.
  if (password_service_) co_await unlock_locked_comics(source, changes.new_comics, locked);
  // The move has to be written out: a member of a local is not moved implicitly on return, and the
  // list would be copied.
  co_return std::move(changes.new_comics);
}

// Takes its arguments by reference, so the caller must await it while they live, as scan_source
// does. A comic that fails or is skipped does not stop the ones after it.
Task<void> SourceService::unlock_locked_comics(const Source& source,
                                               const std::vector<Comic>& new_comics,
                                               const std::vector<std::string>& locked) const {
  for (const std::string& id : locked) {
    std::optional<Comic> comic;
    // Comics found by this scan are at hand; the database is asked only for those stored earlier.
    for (const Comic& added : new_comics) {
      if (added.id == id) comic = added;
    }
    if (!comic) {
      auto read = [comics = comic_repo_, id] { return comics.get_by_id(id); };
      auto done = co_await platform::runtime::spawn_blocking(std::move(read));
      // A failed read leaves the comic empty, and it is then passed over.
      if (done) comic = std::move(*done);
    }
    if (!comic) continue;
    // One prompt at a time, in the library window.
    auto unlocked = co_await password_service_->unlock_interactive(*comic, "library");
    // An error means the unlock itself failed; a value of false means the user declined. Neither
    // gets a cover.
    if (!unlocked) {
      log_warn(kSourceServiceTarget, "Unlock failed for comic {}: {}", id, unlocked.error());
      continue;
    }
    if (!*unlocked) {
      log_info(kSourceServiceTarget, "User skipped unlocking comic {}", id);
      continue;
    }
    // Worked out before the comic is moved into the next call.
    const std::optional<VfsUri> archive = comic_container_uri(source, *comic);
    co_await make_unlocked_cover(std::move(*comic), source);
    // The unlock and its cover were one opening.
    if (archive) password_service_->end_opening(archive->to_string());
  }
}

// Makes and stores the cover of a comic whose password is now known. A caller without the source
// passes none and the row is read here. Failures are only logged, and a comic without a source row
// or container is left as it is.
Task<void> SourceService::make_unlocked_cover(Comic comic, std::optional<Source> source) const {
  if (!source) source = co_await read_source(source_repo_, comic.source_id);
  if (!source) co_return;
  const std::optional<VfsUri> archive = comic_container_uri(*source, comic);
  if (!archive) co_return;
  auto backfilled =
      co_await thumbnail_service_.generate_thumbnail(comic.id, *archive, kScanThumbnailSize);
  if (backfilled) {
    // The pair holds the new cover first and the comic's id second, both copied because the
    // warning below may still need the comic.
    auto store = [comics = comic_repo_, pair = std::make_pair(*backfilled, comic.id)] {
      return comics.update_thumbnails({pair});
    };
    auto stored = co_await on_blocking_pool(std::move(store));
    if (stored) co_return;
    // A failed save is turned into the same error a failed cover gives, so that one warning serves
    // both.
    backfilled = std::unexpected(std::move(stored.error()));
  }
  log_warn(kSourceServiceTarget, "Unlocked comic {} but thumbnail backfill failed: {}", comic.id,
           backfilled.error());
}

// The scan time is stamped only after a successful scan. If the stamp cannot be saved, the call
// reports failure although the scan's changes are already stored.
Task<ScanResult> SourceService::rescan_source(std::string source_id,
                                             std::optional<std::string> kept_path) const {
  // The id is copied, since it is needed again for the stamp.
  std::optional<Source> source = co_await read_source(source_repo_, source_id);
  if (!source) co_return other_failure("Source not found");
  ScanResult scanned = co_await scan_source(std::move(*source), std::move(kept_path));
  if (!scanned) co_return scanned;
  if (auto stamped = co_await stamp_last_scan(source_repo_, std::move(source_id)); !stamped) {
    co_return other_failure(std::move(stamped.error()));
  }
  co_return scanned;
}

// Scans the enabled sources one after another and returns only the failures; an empty list means
// that none failed. One failing source does not stop the next.
Task<std::vector<SourceScanFailure>> SourceService::scan_all_sources() const {
  auto read = [sources = source_repo_] { return sources.get_enabled(); };
  auto enabled = co_await platform::runtime::spawn_blocking(std::move(read));
  std::vector<SourceScanFailure> failures;
  if (!enabled) {
    log_warn(kSourceServiceTarget, "Failed to list the sources to scan: {}",
             enabled.error().message);
    // There is no source to name here, so the failure goes out with empty id and name.
    failures.push_back({.source_id = {}, .source_name = {},
                        .failure = {ScanFailureKind::kOther, enabled.error().message}});
    co_return failures;
  }
  for (Source& source : *enabled) {
    // Both are copied out before the source is moved into the scan, for the log and the failure
    // entry.
    const std::string id = source.id;
    std::string name = source.name;
    ScanResult scanned = co_await scan_source(std::move(source));
    if (!scanned) {
      log_warn(kSourceServiceTarget, "Failed to scan source {}: {}", id, scanned.error());
      failures.push_back({id, std::move(name), std::move(scanned.error())});
      continue;
    }
    // Unlike in rescan_source, a stamp that cannot be saved is only logged and the source does not
    // count as failed.
    if (auto stamped = co_await stamp_last_scan(source_repo_, id); !stamped) {
      log_warn(kSourceServiceTarget, "Failed to save the last scan time of source {}: {}", id,
               stamped.error());
    }
  }
  co_return failures;
}

// Sends the result whether the scan succeeded or not, together with the id of its source. The id
// is copied into the scan because the event takes it afterwards.
Task<void> rescan_source_task(std::shared_ptr<const SourceService> service, std::string source_id,
                              SourcesEventSender events, std::function<void()> request_repaint) {
  ScanResult scanned = co_await service->rescan_source(source_id);
  events.send(SourceRescanned{std::move(source_id), std::move(scanned)});
  if (request_repaint) request_repaint();
}

// Sends one event after the last source, with no progress in between; its list is empty when
// nothing failed.
Task<void> scan_all_sources_task(std::shared_ptr<const SourceService> service,
                                 SourcesEventSender events, std::function<void()> request_repaint) {
  std::vector<SourceScanFailure> failures = co_await service->scan_all_sources();
  events.send(AllSourcesScanned{std::move(failures)});
  if (request_repaint) request_repaint();
}

}  // namespace tolvane::core::services
