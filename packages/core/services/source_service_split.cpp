// The split of a folder comic: its folder becomes a local source whose children are comics, and
// the folder's own comic goes; the preview that lists what the children would be; the split
// dialog's two tasks.

#include <algorithm>
#include <utility>

#include "core/services/comic_location.hpp"
#include "core/services/internal/blocking_call.hpp"
#include "core/services/source_service.hpp"
#include "platform/logging/log.hpp"
#include "platform/runtime/join_handle.hpp"
#include "platform/runtime/runtime.hpp"

namespace tolvane::core::services {

namespace {

using domain::entities::Comic;
using domain::entities::Source;
using domain::entities::SourceType;
using domain::vfs::VfsUri;
using internal::on_blocking_pool;
using internal::read_on_blocking_pool;
using platform::logging::log_warn;
using platform::runtime::Task;

// For rejections that the kind alone explains; the text stays empty.
SplitRejection rejected(SplitRejectionKind kind) {
  return SplitRejection{kind, {}};
}
// Keeps the text of the underlying error, which the other kinds do not carry.
SplitRejection storage_failure(std::string error) {
  return SplitRejection{SplitRejectionKind::Storage, std::move(error)};
}

}  // namespace

// The switch has no default, so a compiler that warns about unhandled enumerators can point to a
// new kind. The return after it serves values outside the enumeration.
std::string_view split_rejection_code(SplitRejectionKind kind) {
  switch (kind) {
    case SplitRejectionKind::NotFound:
      return "not_found";
    case SplitRejectionKind::NotAFolder:
      return "not_a_folder";
    case SplitRejectionKind::NotLocal:
      return "not_local";
    case SplitRejectionKind::ImageFolder:
      return "image_folder";
    case SplitRejectionKind::NoCandidates:
      return "no_candidates";
    case SplitRejectionKind::Storage:
      return "storage";
  }
  return "storage";
}

// Reads the comic and then the source it names, and touches only the database. A missing comic and
// a missing source give the same rejection. Both the preview and the split begin here, so they
// refuse the same comics.
Task<std::expected<SourceService::SplitSubject, SplitRejection>> SourceService::load_split_subject(
    std::string comic_id) const {
  auto read_comic = [comics = comic_repo_, comic_id = std::move(comic_id)] {
    return comics.get_by_id(comic_id);
  };
  std::optional<Comic> comic = co_await read_on_blocking_pool(std::move(read_comic));
  if (!comic) co_return std::unexpected(rejected(SplitRejectionKind::NotFound));
  // The id is copied into the closure, as the comic itself stays in this frame to be returned.
  auto read_source = [sources = source_repo_, id = comic->source_id] {
    return sources.get_by_id(id);
  };
  std::optional<Source> source = co_await read_on_blocking_pool(std::move(read_source));
  if (!source) co_return std::unexpected(rejected(SplitRejectionKind::NotFound));
  // Decided before the folder is looked at: a remote one is never reached.
  if (source->source_type != SourceType::Local && source->source_type != SourceType::Single) {
    co_return std::unexpected(rejected(SplitRejectionKind::NotLocal));
  }
  co_return SplitSubject{std::move(*comic), std::move(*source)};
}

// Returns the sorted paths of the entries that could become comics of their own: containers and
// subfolders. Whether a subfolder really holds pages is left to the scan. The subject is taken by
// reference and has to live until the call is awaited to its end.
Task<std::expected<std::vector<std::string>, SplitRejection>> SourceService::list_split_candidates(
    const SplitSubject& subject) const {
  const std::shared_ptr<const domain::vfs::VfsRegistry>& registry = environment_.registry;
  const VfsUri folder = VfsUri::local_from_str(comic_location_text(subject.source, subject.comic));
  auto metadata = co_await registry->metadata(folder);
  // A folder whose metadata cannot be read is reported as not found, whatever the cause; only a
  // failed listing is a storage failure.
  if (!metadata) co_return std::unexpected(rejected(SplitRejectionKind::NotFound));
  if (!metadata->is_dir) co_return std::unexpected(rejected(SplitRejectionKind::NotAFolder));
  auto listed = co_await registry->list(folder);
  if (!listed) co_return std::unexpected(storage_failure(listed.error().to_string()));
  // A single image directly in the folder is enough to refuse, since the folder is then a comic
  // with pages of its own. Images in subfolders are not looked at.
  if (std::any_of(listed->begin(), listed->end(), [](const VfsUri& e) { return e.is_image(); })) {
    co_return std::unexpected(rejected(SplitRejectionKind::ImageFolder));
  }
  // The other entries' metadata all asked at once, as a scan checks children: a folder of many
  // children costs one wait, not one per child.
  platform::runtime::Runtime& runtime = *platform::runtime::Runtime::current();
  // One slot per entry, in listing order, so that index i means the same entry in both lists. For
  // an archive, a subfolder and a text file, slot 0 stays empty and slots 1 and 2 hold reads; the
  // archive and the subfolder become candidates.
  std::vector<std::optional<
      platform::runtime::JoinHandle<domain::vfs::VfsResult<domain::vfs::VfsMetadata>>>>
      metadata_reads;
  metadata_reads.reserve(listed->size());
  for (const VfsUri& entry : *listed) {
    metadata_reads.emplace_back();
    // A container is a candidate by what it is, so its slot stays empty and no read is spent on
    // it.
    if (!entry.is_container()) metadata_reads.back() = runtime.spawn(registry->metadata(entry));
  }
  std::vector<std::string> candidates;
  for (std::size_t i = 0; i < listed->size(); ++i) {
    if (metadata_reads[i]) {
      // An entry whose metadata cannot be read is passed over like a plain file.
      auto entry_metadata = co_await metadata_reads[i]->join();
      // Three things are tested in turn: that the task finished, that the read succeeded and that
      // the entry is a folder. Each test relies on the one before it.
      if (!entry_metadata || !*entry_metadata || !(*entry_metadata)->is_dir) continue;
    }
    // Moves the path out of the listing, which is not read again for this entry.
    candidates.push_back(std::move((*listed)[i].path));
  }
  if (candidates.empty()) co_return std::unexpected(rejected(SplitRejectionKind::NoCandidates));
  // Plain byte order, as the confirmation lists them.
  std::stable_sort(candidates.begin(), candidates.end());
  co_return candidates;
}

// The preview: the same checks and listing as the split itself, without a write.
Task<std::expected<std::vector<std::string>, SplitRejection>> SourceService::split_candidates(
    std::string comic_id) const {
  auto subject = co_await load_split_subject(std::move(comic_id));
  if (!subject) co_return std::unexpected(std::move(subject.error()));
  co_return co_await list_split_candidates(*subject);
}

// First gets a local source for the folder, scans it and counts the children stored, and only then
// removes the folder's comic. A scan that fails or yields no children goes through
// undo_split_target, so the comic outlasts a split that came to nothing.
Task<std::expected<SplitOutcome, SplitRejection>> SourceService::split_comic(
    std::string comic_id) const {
  auto loaded = co_await load_split_subject(std::move(comic_id));
  if (!loaded) co_return std::unexpected(std::move(loaded.error()));
  // comic and source below refer into this object, which stays in the coroutine's frame until the
  // end.
  const SplitSubject subject = std::move(*loaded);
  const Comic& comic = subject.comic;
  const Source& source = subject.source;
  // The folder is listed anew, as nothing from the preview is passed in and its contents may have
  // changed since.
  auto candidates = co_await list_split_candidates(subject);
  if (!candidates) co_return std::unexpected(std::move(candidates.error()));

  // The resolved path is the one used to compare with stored sources and to look them up, not the
  // path as the comic gives it.
  auto canonical = co_await resolve_import_path(comic_location_text(source, comic));
  if (!canonical) co_return std::unexpected(storage_failure(std::move(canonical.error())));

  // An imported folder comic: its own single source has the folder's path, and paths are unique,
  // so that source becomes the local one (and single again if nothing comes of it).
  const bool reuses_single = source.source_type == SourceType::Single && source.path == *canonical;
  std::optional<Source> target;
  bool added_target = false;
  if (reuses_single) {
    // A copy is changed, so that subject keeps the row as loaded for the undo to write back.
    Source local = source;
    local.source_type = SourceType::Local;
    // Has to be saved before the scan: rescan_source gets only an id and reads the row again, and
    // with the old type it would scan the folder as one comic.
    auto save = [sources = source_repo_, local] { return sources.update(local); };
    if (auto saved = co_await on_blocking_pool(std::move(save)); !saved) {
      co_return std::unexpected(storage_failure(std::move(saved.error())));
    }
    target = std::move(local);
  } else {
    // Paths are unique: the one source of the path, by its index.
    auto read_stored = [sources = source_repo_, path = *canonical] {
      return sources.get_by_path(path);
    };
    std::optional<Source> stored = co_await read_on_blocking_pool(std::move(read_stored));
    // A stored source of another kind is not taken as the target, and the path then goes on to
    // add_local_source.
    if (stored && stored->source_type == SourceType::Local) target = std::move(stored);
    if (!target) {
      auto add = [this, path = *canonical] {
        return add_local_source(path, std::nullopt, std::nullopt);
      };
      auto added = co_await on_blocking_pool(std::move(add));
      if (!added) co_return std::unexpected(storage_failure(std::move(added.error())));
      target = std::move(*added);
      // Marks a source made by this split. A local source that was there before is not rolled back
      // when the split fails.
      added_target = true;
    }
  }

  // A scan of the comic's own source keeps the comic (at its relative path) out of the removal
  // of what the folder no longer holds: it goes only once its children are stored.
  std::optional<std::string> kept_path;
  // Needed only when the comic belongs to the source being scanned; otherwise the scan compares
  // another source's rows and does not meet it.
  if (target->id == comic.source_id) kept_path = comic.relative_path;
  auto scanned = co_await rescan_source(target->id, std::move(kept_path));
  if (!scanned) {
    co_await undo_split_target(subject, target->id, added_target, reuses_single);
    co_return std::unexpected(storage_failure(std::move(scanned.error().message)));
  }
  // The scan returns only new comics, while the children may have been stored by an earlier scan.
  // The rows themselves are counted for that reason.
  auto read_held = [comics = comic_repo_, id = target->id] { return comics.try_get_by_source(id); };
  auto held = co_await on_blocking_pool(std::move(read_held));
  if (!held) {
    co_await undo_split_target(subject, target->id, added_target, reuses_single);
    co_return std::unexpected(storage_failure(std::move(held.error())));
  }
  // The comic being split can be among the rows through kept_path and is not its own child: five
  // rows including it make four children.
  const auto children = static_cast<std::uint64_t>(
      std::count_if(held->begin(), held->end(),
                    [&comic](const Comic& held_comic) { return held_comic.id != comic.id; }));
  if (children == 0) {
    co_await undo_split_target(subject, target->id, added_target, reuses_single);
    co_return std::unexpected(rejected(SplitRejectionKind::NoCandidates));
  }

  // Comes after the children are known to be stored. If it fails, the new source and its comics
  // stay, next to the old comic.
  auto remove = [this, id = comic.id] { return remove_comic(id); };
  if (auto removed = co_await on_blocking_pool(std::move(remove)); !removed) {
    co_return std::unexpected(storage_failure(std::move(removed.error())));
  }
  // The comic came from a single source with another path, which has nothing left to hold. It is
  // rolled back only if a completed read shows it empty; a failed read leaves it there, and the
  // split still counts as done.
  if (source.source_type == SourceType::Single && !reuses_single) {
    auto read_left = [comics = comic_repo_, id = source.id] {
      return comics.try_get_by_source(id);
    };
    auto left = co_await on_blocking_pool(std::move(read_left));
    if (left && left->empty()) {
      auto roll_back = [this, id = source.id] { rollback_source(id); };
      co_await platform::runtime::spawn_blocking(std::move(roll_back));
    }
  }
  // New rows of this scan alone. With six children and four added, two were already present; the
  // comparison below keeps the unsigned subtraction from wrapping.
  const std::uint64_t added = scanned->size();
  co_return SplitOutcome{
      .candidates = candidates->size(),
      .added = added,
      .already_present = children > added ? children - added : 0,
  };
}

// Takes back what the split did to its target. At most one flag is set, as a source is added only
// when the single one is not reused. With neither set, the target was an existing local source,
// and it keeps what the scan stored.
Task<void> SourceService::undo_split_target(const SplitSubject& subject, std::string target_id,
                                            bool added_target, bool reuses_single) const {
  if (added_target) {
    auto roll_back = [this, id = std::move(target_id)] { rollback_source(id); };
    co_await platform::runtime::spawn_blocking(std::move(roll_back));
  }
  if (!reuses_single) co_return;
  // What the scan stored before it failed goes; the comic itself was never touched.
  auto restore = [this, source = subject.source, comic_id = subject.comic.id] {
    // If the rows cannot be read, no comic is removed, but the source below is still written back.
    if (auto held = comic_repo_.try_get_by_source(source.id); held) {
      for (const Comic& stored : *held) {
        // The comic being split is among these rows and has to survive the undo.
        if (stored.id == comic_id) continue;
        if (auto removed = remove_comic(stored.id); !removed) {
          log_warn(kSourceServiceTarget, "Failed to remove comic {} of an undone split: {}",
                   stored.id, removed.error());
        }
      }
    }
    // Writes back the whole row as it was loaded before the split, which makes it a single source
    // again.
    if (auto saved = source_repo_.update(source); !saved) {
      log_warn(kSourceServiceTarget, "Failed to make source {} a single source again: {}",
               source.id, saved.error());
    }
  };
  co_await platform::runtime::spawn_blocking(std::move(restore));
}

// Sends either the number of candidates or the rejection, so the dialog gets an answer in both
// cases. The id is copied into the call because the preview message carries it along with the
// name.
Task<void> split_preview_task(std::shared_ptr<const SourceService> service, std::string comic_id,
                              std::string comic_name, SplitMessageSender messages,
                              std::function<void()> request_repaint) {
  auto candidates = co_await service->split_candidates(comic_id);
  if (candidates) {
    messages.send(SplitPreview{std::move(comic_id), std::move(comic_name), candidates->size()});
  } else {
    messages.send(std::move(candidates.error()));
  }
  if (request_repaint) request_repaint();
}

// Runs the split and sends its outcome or its rejection before asking for a repaint. The id can be
// moved here, since neither message takes it from this task.
Task<void> split_apply_task(std::shared_ptr<const SourceService> service, std::string comic_id,
                            SplitMessageSender messages, std::function<void()> request_repaint) {
  auto outcome = co_await service->split_comic(std::move(comic_id));
  if (outcome) {
    messages.send(*outcome);
  } else {
    messages.send(std::move(outcome.error()));
  }
  if (request_repaint) request_repaint();
}

}  // namespace tolvane::core::services
