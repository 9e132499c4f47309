// The start's backfill: the covers a scan that was cut off left unmade.

#include <utility>
#include <vector>

#include "core/services/comic_location.hpp"
#include "core/services/internal/blocking_call.hpp"
#include "core/services/source_scanner.hpp"
#include "core/services/source_service.hpp"
#include "platform/logging/log.hpp"
#include "platform/runtime/runtime.hpp"

namespace tolvane::core::services {

using domain::entities::Comic;
using platform::logging::log_info;
using platform::logging::log_warn;
using platform::runtime::Task;

// Sources are handled in turn: the comics without a cover become jobs, and the jobs of one source
// are all joined before the next source's rows are read. A source whose rows cannot be read is
// logged and passed over, so it costs the others nothing.
Task<std::size_t> SourceService::backfill_covers() const {
  auto read = [sources = source_repo_] { return sources.get_enabled(); };
  auto enabled = co_await platform::runtime::spawn_blocking(std::move(read));
  if (!enabled) {
    log_warn(kSourceServiceTarget, "Cover backfill: the sources cannot be read: {}",
             enabled.error().message);
    co_return 0;
  }
  // One semaphore serves the jobs of every source, since the context is built once, outside the
  // loop.
  const ThumbnailTaskContext context{
      .thumbnails = thumbnail_service_,
      .comics = comic_repo_,
      .permits = std::make_shared<platform::runtime::AsyncSemaphore>(kBackfillPermits),
      .password_probe = nullptr,
  };
  std::size_t made = 0;
  std::size_t failed = 0;
  for (const domain::entities::Source& source : *enabled) {
    auto read_refs = [comics = comic_repo_, id = source.id] {
      return comics.try_get_thumbnail_refs(id);
    };
    auto refs = co_await internal::on_blocking_pool(std::move(read_refs));
    if (!refs) {
      log_warn(kSourceServiceTarget, "Cover backfill of source {}: {}", source.id, refs.error());
      continue;
    }
    std::vector<ThumbnailJob> jobs;
    for (const auto& [relative_path, row] : *refs) {
      // `row.first` is the comic's id, and `row.second` tells that it has a thumbnail already.
      if (row.second) continue;
      Comic comic;
      comic.id = row.first;
      comic.source_id = source.id;
      comic.relative_path = relative_path;
      // A comic for which no URI can be built gets no job and enters neither count.
      if (std::optional<domain::vfs::VfsUri> uri = comic_location_uri(source, comic)) {
        jobs.push_back(ThumbnailJob{row.first, std::move(*uri)});
      }
    }
    for (auto& task : spawn_thumbnail_tasks(context, std::move(jobs))) {
      // A join that fails counts as not made, like any outcome other than Generated. With five
      // comics, two having covers and one without a URI, two jobs run; if one succeeds, the log
      // says 1 made, 1 not made.
      auto outcome = co_await task.join();
      if (outcome && outcome->kind == ThumbnailOutcomeKind::Generated) {
        ++made;
      } else {
        ++failed;
      }
    }
  }
  if (made > 0 || failed > 0) {
    log_info(kSourceServiceTarget, "Cover backfill: {} made, {} not made", made, failed);
  }
  co_return made;
}

}  // namespace tolvane::core::services
