/*
 * Decides which children of a source are comics, works out how the stored rows must change to
 * match them, and makes the covers that are missing. A listing is first cleared of hidden children
 * and of those that belong to another source; each remaining child can then be checked, with a
 * stamp that spares unchanged local ones a second look. A check has three results, yes, no and
 * unknown, and the plan keeps the rows of unknown children instead of removing them. Cover tasks
 * run on the current runtime and share one set of permits. A separate tree walk judges whether a
 * folder or container can be taken as a single comic.
 */
#include "core/services/source_scanner.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/services/walk_guard.hpp"
#include "infrastructure/image/name_helpers.hpp"
#include "platform/logging/log.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/text/path_text.hpp"

namespace tolvane::core::services {

namespace {

using domain::entities::Comic;
using domain::vfs::VfsErrorKind;
using domain::vfs::VfsRegistry;
using domain::vfs::VfsUri;
using platform::logging::log_debug;
using platform::logging::log_info;
using platform::logging::log_warn;
using platform::runtime::JoinHandle;
using platform::runtime::Runtime;
using platform::runtime::Task;

constexpr std::string_view kRemoteSchemes[] = {"smb", "ftp", "webdav", "webdavs"};

std::string check_text(const CheckResult& result) {
  if (!result) return "unknown (" + result.error() + ")";
  return *result ? "true" : "false";
}

// The permit lives until the coroutine returns, so it covers the cover's making, its storing and
// the password probe. Every way out gives an outcome carrying the comic's id; failures are values
// here, which lets one bad cover pass without ending the others.
Task<ThumbnailOutcome> make_scan_thumbnail(ThumbnailTaskContext context, ThumbnailJob job) {
  const platform::runtime::SemaphorePermit permit = co_await context.permits->acquire();
  auto generated =
      co_await context.thumbnails.generate_thumbnail(job.comic_id, job.uri, kScanThumbnailSize);
  // A scan makes each cover once and no reader asks for it: kept, a large library's covers
  // would crowd the pages out of the shared cache and hold its whole bound for ten minutes after
  // the scan.
  context.thumbnails.forget_cover(job.uri);
  if (generated) {
    // The write runs on the blocking pool, so the closure owns its copy of the repository and of
    // the pair and refers to nothing in this frame.
    auto store = [comics = context.comics, pair = std::make_pair(*generated, job.comic_id)] {
      return comics.update_thumbnails({pair});
    };
    auto stored = co_await platform::runtime::spawn_blocking(std::move(store));
    // Two layers can fail: the outer result tells whether the blocking call ran, the inner one
    // whether the database took the row. Only when both hold does the cover count as generated.
    if (stored && *stored) {
      log_debug(kSourceScannerTarget, "Generated and persisted thumbnail for {} from {}",
                job.comic_id, job.uri.redacted());
      co_return ThumbnailOutcome{ThumbnailOutcomeKind::Generated, std::move(job.comic_id), {}};
    }
    const std::string error = !stored ? stored.error().message : stored->error();
    log_warn(kSourceScannerTarget, "Failed to persist thumbnail for {} ({}): {}", job.comic_id,
             job.uri.redacted(), error);
    co_return ThumbnailOutcome{ThumbnailOutcomeKind::Failed, std::move(job.comic_id), error};
  }
  // The generator's error is only text, so a probe of the container finds out whether a password
  // is what is missing. Just PasswordRequired gives Locked; a probe that succeeds or fails in
  // another way leaves the outcome Failed with the generator's own error.
  if (job.uri.is_container() && context.password_probe) {
    auto probe = co_await context.password_probe->try_password(job.uri);
    if (!probe && probe.error().kind() == VfsErrorKind::PasswordRequired) {
      log_info(kSourceScannerTarget, "Thumbnail for {} skipped: {} is encrypted (pending unlock)",
               job.comic_id, job.uri.redacted());
      co_return ThumbnailOutcome{ThumbnailOutcomeKind::Locked, std::move(job.comic_id), {}};
    }
  }
  log_warn(kSourceScannerTarget, "Failed to generate thumbnail for {} ({}): {}", job.comic_id,
           job.uri.redacted(), generated.error());
  co_return ThumbnailOutcome{ThumbnailOutcomeKind::Failed, std::move(job.comic_id),
                             std::move(generated.error())};
}

// The cover, after which the scan's opening of its archive ends: the next opening counts its
// password's use again.
Task<ThumbnailOutcome> scan_thumbnail_task(ThumbnailTaskContext context, ThumbnailJob job) {
  // Both are taken out before the context and the job are moved into the inner task, since they
  // are needed after it ends. They stay empty for folders and when there is no probe, and then no
  // opening is ended.
  std::shared_ptr<const PasswordService> passwords;
  std::string archive;
  if (job.uri.is_container() && context.password_probe) {
    passwords = context.password_probe;
    archive = job.uri.to_string();
  }
  ThumbnailOutcome outcome = co_await make_scan_thumbnail(std::move(context), std::move(job));
  if (passwords) passwords->end_opening(archive);
  co_return outcome;
}

}  // namespace

// An address counts as remote by its own scheme or by a path that starts with a remote scheme and
// a colon, as when a container's path holds the remote address. The colon is required: "smb:" at
// the start matches, "smbfiles" does not. The size test comes first so that the character after
// the scheme exists.
bool is_remote_uri(const VfsUri& uri) {
  for (const std::string_view scheme : kRemoteSchemes) {
    if (uri.scheme == scheme) return true;
    const std::string_view path = uri.path;
    if (path.size() > scheme.size() && path.starts_with(scheme) && path[scheme.size()] == ':') {
      return true;
    }
  }
  return false;
}

// The entry's own name is judged first, then the part of its text below the root. The root itself
// is cut off so that a source lying inside a hidden folder does not lose all its children. An
// entry whose text does not begin with the root is judged by its name alone.
bool is_hidden_entry(const VfsUri& entry, std::string_view root_text) {
  if (const auto name = entry.file_name();
      name && (name->starts_with('.') || *name == "__MACOSX")) {
    return true;
  }
  const std::string text = entry.to_string();
  if (!std::string_view(text).starts_with(root_text)) return false;
  return infrastructure::image::is_hidden_path(std::string_view(text).substr(root_text.size()));
}

// Slashes after the connection are skipped, so a connection with or without an ending slash gives
// the same path, which matters because stored rows are matched by it. A child whose text is the
// connection itself gives an empty path; one that lies elsewhere falls back on its file name.
std::string child_relative_path(const VfsUri& child, std::string_view connection) {
  const std::string text = child.to_string();
  if (std::string_view(text).starts_with(connection)) {
    const std::size_t start = text.find_first_not_of('/', connection.size());
    return start == std::string::npos ? std::string() : text.substr(start);
  }
  return std::string(child.file_name().value_or(""));
}

// True as soon as one image is found, false only when everything within the depth limit was read
// without finding one, and an error when some part could not be read. Callers must keep the error
// apart from false.
Task<CheckResult> contains_images(VfsUri uri, std::uint32_t depth,
                                  std::shared_ptr<const VfsRegistry> registry) {
  // Depth starts at 0 and the limit itself is still searched; anything deeper counts as holding no
  // image, not as a failure.
  if (depth > kMaxImageSearchDepth) co_return false;
  const VfsUri target = domain::vfs::container_root_uri(uri);
  auto listed = co_await registry->list(target);
  if (!listed) {
    log_debug(kSourceScannerTarget, "contains_images[{}]: list error for {}: {}", depth,
              target.redacted(), listed.error().to_string());
    co_return std::unexpected(listed.error().to_string());
  }
  log_debug(kSourceScannerTarget, "contains_images[{}]: {} children in {}", depth, listed->size(),
            target.redacted());
  // The whole level is tested by name before any metadata is read or any folder entered, so an
  // image lying beside large folders is found at the cost of one listing.
  for (const VfsUri& entry : *listed) {
    const bool is_image = entry.is_image();
    log_debug(kSourceScannerTarget, "contains_images[{}]: child {} is_image={}", depth,
              entry.redacted(), is_image);
    if (is_image) co_return true;
  }
  std::optional<std::string> failure;
  for (const VfsUri& entry : *listed) {
    auto metadata = co_await registry->metadata(entry);
    if (!metadata) {
      failure = metadata.error().to_string();
      continue;
    }
    if (!metadata->is_dir) continue;
    // A failed branch does not end the search: an image in a later sibling still gives true. The
    // failure is only remembered, and the last one is reported if nothing is found.
    CheckResult inner = co_await contains_images(entry, depth + 1, registry);
    if (inner && *inner) co_return true;
    if (!inner) failure = std::move(inner.error());
  }
  // Images may lie where the search could not look.
  if (failure) co_return std::unexpected(std::move(*failure));
  co_return false;
}

// A container is judged by its content when local and by its name alone when remote. A folder is
// judged one level deep: an image, a container or a subfolder directly inside is enough, and what
// the subfolder holds is not looked at. Any other file gives false.
Task<CheckResult> is_valid_comic_container(VfsUri uri,
                                           std::shared_ptr<const VfsRegistry> registry) {
  if (uri.is_container()) {
    if (is_remote_uri(uri)) {
      log_debug(kSourceScannerTarget, "is_valid_comic_container: remote container {} assumed valid",
                uri.redacted());
      co_return true;
    }
    CheckResult found = co_await contains_images(uri, 0, registry);
    log_debug(kSourceScannerTarget, "is_valid_comic_container: container {} -> contains_images={}",
              uri.redacted(), check_text(found));
    co_return found;
  }
  auto metadata = co_await registry->metadata(uri);
  if (!metadata) {
    log_debug(kSourceScannerTarget, "is_valid_comic_container: meta error for {}: {}",
              uri.redacted(), metadata.error().to_string());
    co_return std::unexpected(metadata.error().to_string());
  }
  if (!metadata->is_dir) {
    log_debug(kSourceScannerTarget, "is_valid_comic_container: {} is not a dir, skipping",
              uri.redacted());
    co_return false;
  }
  auto listed = co_await registry->list(uri);
  if (!listed) co_return std::unexpected(listed.error().to_string());
  std::optional<std::string> failure;
  // Metadata is read only for entries whose names do not settle the matter. One that cannot be
  // read may have been a folder, so it turns a final false into an error, but never a true.
  for (const VfsUri& entry : *listed) {
    if (entry.is_image() || entry.is_container()) co_return true;
    auto entry_metadata = co_await registry->metadata(entry);
    if (!entry_metadata) {
      failure = entry_metadata.error().to_string();
      continue;
    }
    if (entry_metadata->is_dir) co_return true;
  }
  if (failure) co_return std::unexpected(std::move(*failure));
  co_return false;
}

Task<StampedCheck> check_child(VfsUri uri, std::shared_ptr<const VfsRegistry> registry,
                              std::optional<ChildStamp> known) {
  // A remote child's container is taken by its name and its folder is listed anyway: a stamp
  // would save no read there.
  std::optional<ChildStamp> stamp;
  // A local child whose metadata cannot be read or has no modification time gets no stamp and so
  // goes through the full check on every scan.
  if (!is_remote_uri(uri)) {
    if (auto metadata = co_await registry->metadata(uri); metadata && metadata->modified) {
      stamp = std::move(*metadata);
    }
  }
  // Equal stamps can stand for true because a stamp is handed out only with a valid result: the
  // reset below drops it for false and for errors. Those children are therefore checked again each
  // time.
  if (stamp && known && *stamp == *known) {
    log_debug(kSourceScannerTarget, "scan: child {} unchanged since its last check", uri.redacted());
    co_return StampedCheck{true, std::move(stamp)};
  }
  CheckResult valid = co_await is_valid_comic_container(uri, registry);
  log_debug(kSourceScannerTarget, "scan: checking child {} (is_container={}) -> valid={}",
            uri.redacted(), uri.is_container(), check_text(valid));
  // Taken before the check: a change made while it ran shows as a new stamp next time.
  if (!valid || !*valid) stamp.reset();
  co_return StampedCheck{std::move(valid), std::move(stamp)};
}

std::size_t scan_tasks_in_flight() { return platform::runtime::hardware_cores(); }

// The map is shared as const, so a scan can go on reading the stamps it got while a replace puts
// another map in place. A source not seen before gives an empty map, not a null pointer.
std::shared_ptr<const ChildStamps> CheckedChildren::of(const std::string& source_id) const {
  const std::lock_guard lock(mutex_);
  const auto found = sources_.find(source_id);
  if (found == sources_.end()) return std::make_shared<const ChildStamps>();
  return found->second;
}

// The whole map is exchanged, not merged: stamps of children that are missing from the new one are
// gone.
void CheckedChildren::replace(const std::string& source_id,
                              std::shared_ptr<const ChildStamps> stamps) {
  const std::lock_guard lock(mutex_);
  sources_.insert_or_assign(source_id, std::move(stamps));
}

void CheckedChildren::forget(const std::string& source_id) {
  const std::lock_guard lock(mutex_);
  sources_.erase(source_id);
}

// The switch has no default, so a compiler can warn when a new kind is left out; the return after
// it serves values outside the enumeration.
std::string_view candidate_rejection_name(CandidateRejectionKind kind) {
  switch (kind) {
    case CandidateRejectionKind::IsSource:
      return "IsSource";
    case CandidateRejectionKind::Unrecognized:
      return "Unrecognized";
    case CandidateRejectionKind::Unreadable:
      return "Unreadable";
  }
  return "Unrecognized";
}

// Accepts a container that holds images, or a folder tree that holds images and no containers. The
// folder walk reads the whole tree before deciding, because a container found late still overrules
// the images found earlier. Places that could not be read go along with the acceptance, so the
// caller can tell what may be missing.
Task<std::expected<CandidateAcceptance, CandidateRejection>> classify_candidate(
    VfsUri uri, std::shared_ptr<const VfsRegistry> registry) {
  using Rejected = std::unexpected<CandidateRejection>;
  if (uri.is_container()) {
    CheckResult found = co_await contains_images(uri, 0, registry);
    if (!found) co_return Rejected({CandidateRejectionKind::Unreadable, std::move(found.error())});
    if (!*found) co_return Rejected({CandidateRejectionKind::Unrecognized, {}});
    co_return CandidateAcceptance{};
  }
  const std::string root_text = uri.to_string();
  WalkGuard guard(kSourceScannerTarget);
  // The folders still to read are kept in a list of their own, so a deep tree does not nest
  // coroutines. The last one added is read first.
  std::vector<VfsUri> folders{uri};
  bool images = false;
  bool containers = false;
  std::vector<SkippedLocation> skipped;
  while (!folders.empty()) {
    VfsUri folder = std::move(folders.back());
    folders.pop_back();
    const bool is_root = folder == uri;
    // A folder the guard turns away is passed over without being recorded as skipped.
    if (!co_await guard.enter(folder)) continue;
    auto listed = co_await registry->list(folder);
    if (!listed) {
      // A plain file lists as nothing.
      if (is_root) {
        // Without this test a plain file, whose listing fails, would end up as Unreadable. Nothing
        // is recorded for it, so the walk ends with all lists empty and the answer is
        // Unrecognized.
        auto metadata = co_await registry->metadata(folder);
        if (metadata && !metadata->is_dir) continue;
      }
      skipped.push_back(SkippedLocation{std::move(folder), listed.error().to_string()});
      continue;
    }
    for (VfsUri& entry : *listed) {
      if (is_hidden_entry(entry, root_text)) continue;
      if (entry.is_container()) {
        containers = true;
      } else if (entry.is_image()) {
        images = true;
      } else if (auto metadata = co_await registry->metadata(entry); !metadata) {
        skipped.push_back(SkippedLocation{std::move(entry), metadata.error().to_string()});
      } else if (metadata->is_dir) {
        folders.push_back(std::move(entry));
      }
    }
  }
  // The order of these tests is the rule: ten loose images and a single container make it a
  // source, images with some unreadable folders are still accepted, and unreadable places decide
  // only when neither images nor containers were seen. The first recorded error is then the one
  // told.
  if (containers) co_return Rejected({CandidateRejectionKind::IsSource, {}});
  if (images) co_return CandidateAcceptance{std::move(skipped)};
  if (!skipped.empty()) {
    co_return Rejected({CandidateRejectionKind::Unreadable, std::move(skipped.front().error)});
  }
  co_return Rejected({CandidateRejectionKind::Unrecognized, {}});
}

// Gives the paths, relative to this source, at which other sources lie inside it. For "/comics/"
// and another source at "/comics/manga/" the result is "manga", the same form as a child's
// relative path, so the two can be compared directly.
std::vector<std::string> nested_source_paths(const domain::entities::Source& source,
                                             const std::vector<domain::entities::Source>& all) {
  // The size test keeps "/" whole; cut to nothing, it would be a beginning of every path.
  const auto without_trailing_slashes = [](std::string_view path) {
    while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
    return path;
  };
  const std::string_view root = without_trailing_slashes(source.path);
  std::vector<std::string> nested;
  for (const domain::entities::Source& other : all) {
    if (other.id == source.id) continue;
    const std::string_view path = without_trailing_slashes(other.path);
    // Another source with the very same path is not nested. The length test also guarantees that
    // the character read at the root's size exists.
    if (path.size() <= root.size() || !path.starts_with(root)) continue;
    // "/comics-old" is not inside "/comics".
    if (!root.ends_with('/') && path[root.size()] != '/') continue;
    const std::size_t start = path.find_first_not_of('/', root.size());
    if (start != std::string_view::npos) nested.emplace_back(path.substr(start));
  }
  return nested;
}

// Keeps the listing's order and drops hidden children and those another source holds. With "manga"
// left out, "manga" and "manga/one" go, while "manga-old" stays because a slash must follow the
// nested path.
std::vector<ChildCheck> children_to_check(std::vector<VfsUri> children,
                                          const std::string& connection,
                                          const std::vector<std::string>& left_out) {
  const auto held_elsewhere = [&](std::string_view relative_path) {
    return std::ranges::any_of(left_out, [&](std::string_view nested) {
      return relative_path == nested ||
             (relative_path.starts_with(nested) && relative_path[nested.size()] == '/');
    });
  };
  // Hidden is judged below the source's root: the connection text for a remote source, the
  // local folder's own text for a local one.
  const std::string local_root = VfsUri::local_from_str(connection).to_string();
  std::vector<ChildCheck> checks;
  checks.reserve(children.size());
  for (VfsUri& child : children) {
    // Both choices view strings that outlive the loop, never the temporary text of the child.
    const std::string_view root =
        child.to_string().starts_with(connection) ? std::string_view(connection) : local_root;
    if (is_hidden_entry(child, root)) continue;
    std::string relative_path = child_relative_path(child, connection);
    if (held_elsewhere(relative_path)) {
      log_debug(kSourceScannerTarget, "scan: {} is held by a source of its own", child.redacted());
      continue;
    }
    checks.push_back(ChildCheck{std::move(relative_path), std::move(child)});
  }
  return checks;
}

// A child found to be a comic is no longer unchecked, whichever was reported first. A path added
// twice keeps its first place in the list and takes the later address, so the list holds each path
// once.
void ScanChildren::add_comic(std::string relative_path, VfsUri uri) {
  unchecked_.erase(relative_path);
  // The current size is the index the new entry is about to get, so the append below must follow
  // whenever the path was new.
  const auto [slot, added] = comic_index_.try_emplace(relative_path, comics_.size());
  if (!added) {
    comics_[slot->second].second = std::move(uri);
    return;
  }
  comics_.emplace_back(std::move(relative_path), std::move(uri));
}

// A path already known as a comic ignores the error; for one still unchecked, the latest error
// replaces the earlier one.
void ScanChildren::add_unchecked(std::string relative_path, std::string error) {
  if (comic_index_.contains(relative_path)) return;
  unchecked_.insert_or_assign(std::move(relative_path), std::move(error));
}

// Compares the children found with the stored rows and only describes the changes; nothing is
// written here. Each stored row meets one of four fates, tested in this order: still found, kept
// because its child could not be checked, moved to the child's real path, or removed. The local
// tables hold views and pointers into the two inputs, while the paths in the result are copies.
ScanChanges plan_scan_changes(const std::string& source_id, const ScanChildren& children,
                              const persistence::repositories::ThumbnailRefs& stored) {
  ScanChanges changes;
  std::unordered_set<std::string_view> found;
  found.reserve(children.comics().size());
  for (const auto& [relative_path, uri] : children.comics()) found.insert(relative_path);

  // The children not stored whose names hold escaped bytes, by how they show, each with its
  // path when it is the only one shown so.
  std::unordered_map<std::string, std::optional<std::string_view>> shown_alike;
  for (const auto& [relative_path, uri] : children.comics()) {
    if (stored.contains(relative_path)) continue;
    std::string shown = platform::text::shown_path_text(relative_path);
    if (shown == relative_path) continue;
    // When a second child shows as the same text, the entry is emptied, since nothing tells which
    // of them the stored row belongs to. That row is then removed and both children are added as
    // new comics.
    const auto [slot, first] = shown_alike.try_emplace(std::move(shown), relative_path);
    if (!first) slot->second.reset();
  }
  // By the path it moves to: the stored row (id, thumbnail) that moves there.
  std::unordered_map<std::string_view, const persistence::repositories::ThumbnailRefs::mapped_type*>
      moved_to;
  std::size_t still_found = 0;
  for (const auto& [relative_path, row] : stored) {
    if (found.contains(relative_path)) {
      ++still_found;
      continue;
    }
    // This must come before the removal: a child that could not be read for the moment would
    // otherwise lose its row, and its comic would come back later under a new id.
    if (auto unchecked = children.unchecked().find(relative_path);
        unchecked != children.unchecked().end()) {
      changes.kept.push_back(KeptComic{row.first, relative_path, unchecked->second});
      continue;
    }
    // The row was stored under the text as shown, while the child now has its real path. Moving
    // the row keeps the comic's id instead of removing it and creating another.
    if (auto alike = shown_alike.find(relative_path); alike != shown_alike.end() && alike->second) {
      changes.moved.emplace_back(row.first, std::string(*alike->second));
      moved_to.emplace(*alike->second, &row);
      continue;
    }
    changes.removed_ids.push_back(row.first);
  }
  // Sized once: growing these by doubling moved every new row several times into fresh memory,
  // most of what planning thousands of new comics cost.
  const std::size_t new_count = children.comics().size() - still_found - moved_to.size();
  changes.new_comics.reserve(new_count);
  // This is a lower bound: stored and moved comics that lack a thumbnail add their jobs on top.
  changes.thumbnail_jobs.reserve(new_count);
  for (const auto& [relative_path, uri] : children.comics()) {
    if (auto row = stored.find(relative_path); row != stored.end()) {
      // A row without a thumbnail gets a job on each scan, so a cover that failed or was locked is
      // tried again, while one that exists is left alone.
      if (!row->second.second)
        changes.thumbnail_jobs.push_back(ThumbnailJob{row->second.first, uri});
    } else if (auto moved = moved_to.find(relative_path); moved != moved_to.end()) {
      if (!moved->second->second)
        changes.thumbnail_jobs.push_back(ThumbnailJob{moved->second->first, uri});
    } else {
      Comic comic = Comic::create(source_id, relative_path, uri.display_name());
      // The job copies the id before the comic is moved into the list on the next line; the other
      // order would read a moved-from object.
      changes.thumbnail_jobs.push_back(ThumbnailJob{comic.id, uri});
      changes.new_comics.push_back(std::move(comic));
    }
    // Gathered for every container among the comics, whether new, moved or already stored.
    if (uri.is_container()) changes.container_roots.push_back(domain::vfs::container_root_uri(uri));
  }
  return changes;
}

// Must be called where a runtime is current. All tasks are started at once, each with its own copy
// of the context, and the shared permits decide how many work at a time. The handles come back in
// the order of the jobs.
std::vector<JoinHandle<ThumbnailOutcome>> spawn_thumbnail_tasks(const ThumbnailTaskContext& context,
                                                                std::vector<ThumbnailJob> jobs) {
  Runtime& runtime = *Runtime::current();
  std::vector<JoinHandle<ThumbnailOutcome>> tasks;
  tasks.reserve(jobs.size());
  for (ThumbnailJob& job : jobs)
    tasks.push_back(runtime.spawn(scan_thumbnail_task(context, std::move(job))));
  return tasks;
}

// The same for a single job, with the same need for a current runtime.
JoinHandle<ThumbnailOutcome> spawn_thumbnail_task(const ThumbnailTaskContext& context,
                                                  ThumbnailJob job) {
  return Runtime::current()->spawn(scan_thumbnail_task(context, std::move(job)));
}

}  // namespace tolvane::core::services
