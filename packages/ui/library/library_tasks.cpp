/*
 * Runs the library's slow jobs as background tasks and reports how each one ended. Detecting
 * series, deleting a comic and removing one are each wrapped into a job without arguments and
 * passed to library_task. That runs the job on a blocking thread, logs a failure, sends one
 * TaskDone and then asks for a frame. The work itself is done by the core services, through the
 * small functions that unpack the container for them.
 */
#include "ui/library/library_tasks.hpp"

#include <utility>

#include "core/services/comic_files.hpp"
#include "core/services/series_grouping.hpp"
#include "core/services/source_service.hpp"
#include "platform/logging/log.hpp"

namespace tolvane::ui::library {
namespace {

constexpr std::string_view kLogTarget = "tolvane_ui::library::cards";

// Takes its arguments by value, as a coroutine must when it can outlive its caller's locals.
platform::runtime::Task<void> comic_task(LibraryTaskTexts texts, TaskDoneSender done,
                                         std::string comic_id,
                                         std::shared_ptr<core::state::AppState> app_state,
                                         std::function<void()> request_repaint, ComicJob job) {
  // The job owns the container handle and the id, so both last as long as the job does.
  LibraryJob run = [app_state = std::move(app_state), comic_id = std::move(comic_id),
                    job = std::move(job)]() { return job(*app_state, comic_id); };
  co_await library_task(texts, std::move(run), std::move(done), std::move(request_repaint));
}

}  // namespace

// The result has two layers: the outer error means the job broke off without an answer, the inner
// one that it ran and returned a failure. They are logged with different texts but share the
// failure key.
platform::runtime::Task<void> library_task(LibraryTaskTexts texts, LibraryJob job,
                                           TaskDoneSender done,
                                           std::function<void()> request_repaint) {
  auto ran = co_await platform::runtime::spawn_blocking(std::move(job));
  TaskDone ended;
  if (!ran) {
    // Logged before the next line moves the message away.
    platform::logging::log_warn(kLogTarget, "{}: {}", texts.panicked, ran.error().message);
    ended.failure = TaskFailure{texts.failure_key, std::move(ran.error().message)};
  } else if (!*ran) {
    platform::logging::log_warn(kLogTarget, "{}: {}", texts.failed, ran->error());
    ended.failure = TaskFailure{texts.failure_key, std::move(ran->error())};
  }
  (void)done.send(std::move(ended));
  // Asked for after the send, so the frame it brings can find the result waiting.
  if (request_repaint) request_repaint();
}

// The series repository is dereferenced unchecked, so the container must have one.
persistence::Result<std::size_t> detect_library_series(const core::state::AppState& app_state) {
  return core::services::detect_series(app_state.comic_repo(), *app_state.series_repo());
}

platform::runtime::Task<void> detect_series_task(TaskDoneSender done,
                                                 std::shared_ptr<core::state::AppState> app_state,
                                                 std::function<void()> request_repaint,
                                                 SeriesDetection detection) {
  LibraryJob job = [app_state = std::move(app_state),
                    detection = std::move(detection)]() -> persistence::Result<void> {
    // The count is needed just for the log; the job passes on success or the error, which
    // library_task logs and reports.
    const persistence::Result<std::size_t> found = detection(*app_state);
    if (!found) return std::unexpected(found.error());
    platform::logging::log_info(kLogTarget, "Auto-detected {} series", *found);
    return {};
  };
  co_await library_task(kSeriesDetectionTexts, std::move(job), std::move(done),
                        std::move(request_repaint));
}

// Has the shape of a ComicJob, so it can be given to delete_comic_task as its job.
persistence::Result<void> delete_library_comic(const core::state::AppState& app_state,
                                               const std::string& comic_id) {
  return core::services::delete_comic_files(app_state.comic_repo(),
                                            app_state.source_service()->source_repo(), comic_id);
}

// Unlike the delete above, this goes through the source service itself and not just its
// repository.
persistence::Result<void> remove_library_comic(const core::state::AppState& app_state,
                                               const std::string& comic_id) {
  return core::services::remove_single_source_job(comic_id, *app_state.source_service(),
                                                  app_state.comic_repo());
}

// What runs is the caller's `job`; this function fixes the texts for logging and failure.
// remove_comic_task differs from it in those texts alone.
platform::runtime::Task<void> delete_comic_task(TaskDoneSender done, std::string comic_id,
                                                std::shared_ptr<core::state::AppState> app_state,
                                                std::function<void()> request_repaint,
                                                ComicJob job) {
  co_await comic_task(kDeleteComicTexts, std::move(done), std::move(comic_id), std::move(app_state),
                      std::move(request_repaint), std::move(job));
}

platform::runtime::Task<void> remove_comic_task(TaskDoneSender done, std::string comic_id,
                                                std::shared_ptr<core::state::AppState> app_state,
                                                std::function<void()> request_repaint,
                                                ComicJob job) {
  co_await comic_task(kRemoveComicTexts, std::move(done), std::move(comic_id), std::move(app_state),
                      std::move(request_repaint), std::move(job));
}

}  // namespace tolvane::ui::library
