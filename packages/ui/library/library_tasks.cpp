#include "ui/library/library_tasks.hpp"

#include <utility>

#include "core/services/series_grouping.hpp"
#include "platform/logging/log.hpp"

namespace tolvane::ui::library {
namespace {

constexpr std::string_view kLogTarget = "tolvane_ui::library::cards";

}  // namespace

platform::runtime::Task<void> library_task(LibraryTaskTexts texts, LibraryJob job,
                                           TaskDoneSender done,
                                           std::function<void()> request_repaint) {
  auto ran = co_await platform::runtime::spawn_blocking(std::move(job));
  if (!ran) {
    platform::logging::log_warn(kLogTarget, "{}: {}", texts.panicked, ran.error().message);
  } else if (!*ran) {
    platform::logging::log_warn(kLogTarget, "{}: {}", texts.failed, ran->error());
  }
  (void)done.send(TaskDone{});
  if (request_repaint) request_repaint();
}

persistence::Result<std::size_t> detect_library_series(const core::state::AppState& app_state) {
  return core::services::detect_series(app_state.comic_repo(), *app_state.series_repo());
}

platform::runtime::Task<void> detect_series_task(TaskDoneSender done,
                                                 std::shared_ptr<core::state::AppState> app_state,
                                                 std::function<void()> request_repaint,
                                                 SeriesDetection detection) {
  LibraryJob job = [app_state = std::move(app_state),
                    detection = std::move(detection)]() -> persistence::Result<void> {
    const persistence::Result<std::size_t> found = detection(*app_state);
    if (!found) return std::unexpected(found.error());
    platform::logging::log_info(kLogTarget, "Auto-detected {} series", *found);
    return {};
  };
  co_await library_task(kSeriesDetectionTexts, std::move(job), std::move(done),
                        std::move(request_repaint));
}

}  // namespace tolvane::ui::library
