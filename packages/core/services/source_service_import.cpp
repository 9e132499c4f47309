// The import of dropped and picked paths: each path becomes a single source of its own, scanned
// at once, or is found stored already, or is refused with a reason; the library window's two
// import tasks.

#include <filesystem>
#include <utility>

#include "core/services/internal/blocking_call.hpp"
#include "core/services/source_scanner.hpp"
#include "core/services/source_service.hpp"
#include "platform/logging/log.hpp"
#include "platform/text/utf8.hpp"

namespace tolvane::core::services {

namespace {

using domain::entities::Comic;
using domain::entities::Source;
using domain::entities::SourceType;
using domain::vfs::VfsUri;
using platform::logging::log_warn;
using platform::runtime::Task;

// Only an unreadable path carries a text over; the other kinds say enough by themselves. The
// return after the switch covers a value outside the enumerators.
ImportRejection rejection_of(const CandidateRejection& rejection) {
  switch (rejection.kind) {
    case CandidateRejectionKind::IsSource:
      return {ImportRejectionKind::IsSource, {}};
    case CandidateRejectionKind::Unrecognized:
      return {ImportRejectionKind::Unrecognized, {}};
    case CandidateRejectionKind::Unreadable:
      return {ImportRejectionKind::PathUnreadable, rejection.error};
  }
  return {ImportRejectionKind::Unrecognized, {}};
}

// The parameters are taken by value so that the coroutine's frame owns them across its
// suspensions; the held `service` pointer keeps the service alive for each `import_path` it
// awaits.
Task<void> import_paths(std::shared_ptr<const SourceService> service,
                        std::vector<std::filesystem::path> paths, ImportOutcomeSender outcomes,
                        std::function<void()> request_repaint) {
  std::vector<ImportItemResult> results;
  results.reserve(paths.size());
  // One after another: a path dropped twice finds the source its first import stored.
  for (std::filesystem::path& path : paths) {
    results.push_back(co_await service->import_path(std::move(path), std::nullopt));
  }
  // The outcome goes out before the repaint request, so the frame that request brings can already
  // find it.
  outcomes.send(collect_import_outcome(results));
  if (request_repaint) request_repaint();
}

}  // namespace

Task<ImportItemResult> SourceService::import_path(
    std::filesystem::path path, std::optional<std::vector<std::uint8_t>> security_bookmark) const {
  // `path` lives in this frame while the inner task refers to it, so it is passed without a move
  // and is still whole for the log below. Having the refusals return through here gives them a
  // single place to be logged.
  ImportItemResult result = co_await import_resolved_path(path, std::move(security_bookmark));
  if (const auto* rejected = std::get_if<ImportRejection>(&result)) {
    log_warn(kSourceServiceTarget, "Failed to import {}: {}",
             platform::text::to_utf8_lossy(path.native()), import_rejection_log_form(*rejected));
  }
  co_return result;
}

Task<ImportItemResult> SourceService::import_resolved_path(
    const std::filesystem::path& path,
    std::optional<std::vector<std::uint8_t>> security_bookmark) const {
  // The canonical form comes first because the lookup below compares paths byte for byte:
  // "/a/../b" would not match a source stored as "/b".
  auto canonical = co_await resolve_import_path(path);
  if (!canonical) {
    co_return ImportRejection{ImportRejectionKind::PathUnreadable, std::move(canonical.error())};
  }
  auto find = [this, canonical = *canonical] { return find_single_source_comic(canonical); };
  // Looking for a stored comic comes before the classification, so a path imported earlier is
  // answered from the database without its contents being examined.
  if (std::optional<Comic> stored = co_await internal::read_on_blocking_pool(std::move(find))) {
    co_return ImportExisting{std::move(*stored)};
  }

  const VfsUri uri = VfsUri::local_from_str(*canonical);
  auto candidate = co_await classify_candidate(uri, environment_.registry);
  if (!candidate) co_return rejection_of(candidate.error());
  // What was left out does not refuse the import; it is only logged, and the rest goes on as the
  // comic.
  for (const SkippedLocation& skipped : candidate->skipped) {
    log_warn(kSourceServiceTarget, "Import of {} leaves out {}: {}", *canonical,
             skipped.location.redacted(), skipped.error);
  }

  Source source = Source::create(uri.display_name(), *canonical);
  // The type is set before the row is stored, as the rescan below works from the stored row and
  // must find a single source there.
  source.source_type = SourceType::Single;
  source.security_bookmark = std::move(security_bookmark);
  // The closure gets its own copy of `source`, whose id is still needed for the rescan and the
  // rollback.
  auto add = [sources = source_repo_, source] { return sources.add(source); };
  if (auto added = co_await internal::on_blocking_pool(std::move(add)); !added) {
    // Nothing was stored at this point, so there is nothing to roll back.
    co_return ImportRejection{ImportRejectionKind::Storage, std::move(added.error())};
  }

  auto scanned = co_await rescan_source(source.id);
  // A single source's scan looks at the location itself, so the first new comic is the imported
  // one. A scan that succeeds with no comics falls through to the rollback as well, without the
  // warning below.
  if (scanned && !scanned->empty()) co_return ImportAdded{std::move(scanned->front())};
  if (!scanned) {
    log_warn(kSourceServiceTarget, "Import of {} failed during scan: {}", *canonical,
             scanned.error());
  }
  auto roll_back = [this, id = source.id] { rollback_source(id); };
  // `rollback_source` returns nothing and logs its own failure; the error tested here is that of
  // the blocking call itself. Either way the caller gets the same refusal.
  if (auto rolled_back = co_await platform::runtime::spawn_blocking(std::move(roll_back));
      !rolled_back) {
    log_warn(kSourceServiceTarget, "Failed to roll back source {}: {}", source.id,
             rolled_back.error().message);
  }
  co_return ImportRejection{ImportRejectionKind::Unrecognized, {}};
}

Task<void> import_dropped_task(std::shared_ptr<const SourceService> service,
                               std::vector<std::filesystem::path> paths,
                               ImportOutcomeSender outcomes,
                               std::function<void()> request_repaint) {
  co_await import_paths(std::move(service), std::move(paths), std::move(outcomes),
                        std::move(request_repaint));
}

Task<std::vector<std::filesystem::path>> SourceService::pick_import_paths(std::string title) const {
  platform::dialogs::FilesChoice chosen = co_await environment_.dialogs->pick_files(std::move(title));
  // A dialog that cannot be shown ends as an empty list, the same as a cancelled one; the log line
  // is the only difference.
  if (!chosen) {
    log_warn(kSourceServiceTarget, "Failed to open the import dialog: {}", chosen.error());
    co_return std::vector<std::filesystem::path>();
  }
  co_return std::move(*chosen);
}

Task<void> import_picker_task(std::shared_ptr<const SourceService> service, std::string picker_title,
                              ImportOutcomeSender outcomes, std::function<void()> request_repaint) {
  // With an empty list the import loop does not run, yet the outcome and the repaint request still
  // follow, so whoever waits for the picker's result is answered.
  std::vector<std::filesystem::path> paths =
      co_await service->pick_import_paths(std::move(picker_title));
  co_await import_paths(std::move(service), std::move(paths), std::move(outcomes),
                        std::move(request_repaint));
}

}  // namespace tolvane::core::services
