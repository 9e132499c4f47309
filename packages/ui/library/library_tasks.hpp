#pragma once

// The background tasks the library window starts for its cards and its title bar: each runs
// one blocking job on the runtime's blocking pool and, whatever became of it, logs how it
// ended, sends one `TaskDone` on the library view's channel and asks for a frame. The view
// takes the message in its next frame, clears its series-detection flag and reads the library
// again.
//
// The tasks own what they are given and share nothing with the view; they may be spawned from
// the UI thread onto any runtime.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/state/app_state.hpp"
#include "persistence/result.hpp"
#include "platform/runtime/channel.hpp"
#include "platform/runtime/runtime.hpp"

namespace tolvane::ui::library {

// Why a library task's job failed, for the user: the UI text key that says what failed (its
// placeholder "reason") and the error's text.
struct TaskFailure {
  std::string_view text_key;
  std::string reason;

  friend bool operator==(const TaskFailure&, const TaskFailure&) = default;
};

// What a library task sends once when it ends, whatever its outcome; a failure with it.
struct TaskDone {
  std::optional<TaskFailure> failure;
};
using TaskDoneSender = platform::runtime::ChannelSender<TaskDone>;

// The starts of a task's warnings: "{panicked}: {error}" when its job threw, "{failed}: {error}"
// when it returned an error; and the UI text key of its failure.
struct LibraryTaskTexts {
  std::string_view panicked;
  std::string_view failed;
  std::string_view failure_key;
};

inline constexpr LibraryTaskTexts kSeriesDetectionTexts{
    "Series auto-detection panicked", "Series auto-detection failed", "library.detect_failed"};
inline constexpr LibraryTaskTexts kDeleteComicTexts{
    "Delete task panicked", "Failed to delete comic", "library.delete_failed"};
inline constexpr LibraryTaskTexts kRemoveComicTexts{
    "Remove task panicked", "Failed to remove comic", "library.remove_failed"};

// A task's blocking job: success, or the error text to log.
using LibraryJob = std::move_only_function<persistence::Result<void>()>;

// Runs `job` on the blocking pool, logs a throw or an error under "tolvane_ui::library::cards",
// then sends one `TaskDone` with the failure, if any (a closed channel is ignored), and calls
// `request_repaint`.
[[nodiscard]] platform::runtime::Task<void> library_task(LibraryTaskTexts texts, LibraryJob job,
                                                         TaskDoneSender done,
                                                         std::function<void()> request_repaint);

// How the series are detected; tests give one of their own.
using SeriesDetection = std::function<persistence::Result<std::size_t>(
    const core::state::AppState& app_state)>;

// The library's series detection over the container's repositories.
[[nodiscard]] persistence::Result<std::size_t> detect_library_series(
    const core::state::AppState& app_state);

// `detection` as a library task; its success logs "Auto-detected {} series".
[[nodiscard]] platform::runtime::Task<void> detect_series_task(
    TaskDoneSender done, std::shared_ptr<core::state::AppState> app_state,
    std::function<void()> request_repaint, SeriesDetection detection = detect_library_series);

// What a card's confirmed action does to one comic, on the blocking pool; tests give their own.
using ComicJob = std::function<persistence::Result<void>(const core::state::AppState& app_state,
                                                         const std::string& comic_id)>;

// The comic's folder or file and then its row go (`delete_comic_files` over the container's
// repositories).
[[nodiscard]] persistence::Result<void> delete_library_comic(const core::state::AppState& app_state,
                                                             const std::string& comic_id);
// The comic's single-file source goes with it; a comic of any other source stays.
[[nodiscard]] persistence::Result<void> remove_library_comic(const core::state::AppState& app_state,
                                                             const std::string& comic_id);

// `job` on the comic as a library task; success logs nothing.
[[nodiscard]] platform::runtime::Task<void> delete_comic_task(
    TaskDoneSender done, std::string comic_id, std::shared_ptr<core::state::AppState> app_state,
    std::function<void()> request_repaint, ComicJob job = delete_library_comic);
[[nodiscard]] platform::runtime::Task<void> remove_comic_task(
    TaskDoneSender done, std::string comic_id, std::shared_ptr<core::state::AppState> app_state,
    std::function<void()> request_repaint, ComicJob job = remove_library_comic);

}  // namespace tolvane::ui::library
