#pragma once

// The batch upscale page: every batch job as a card with its strategy, output folder, state and
// progress and the buttons its state allows (start, pause, cancel, remove), the warning while no
// upscaler engine is there, the notice of the last creation's failures, and the batch job
// dialog, which its title bar's "plus" opens.
//
// The page learns of progress only by re-reading the job list: at most every 500 ms, and at once
// after the dialog created jobs. It asks for its next frame 500 ms ahead, never every frame, so
// running jobs move on screen while an idle page costs two frames a second.
//
// UI thread, inside the library window's page card, with a widget scope open. A start runs as a
// task on the runtime, a cancel (which deletes what the job wrote) on its blocking pool; pause and
// remove are short and run in the frame. Their results are not shown: the next refresh shows the
// job as it then is.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/services/batch_upscale_service.hpp"
#include "core/state/app_state.hpp"
#include "domain/entities/batch_job.hpp"
#include "platform/runtime/runtime.hpp"
#include "ui/library/batch/batch_dialog.hpp"
#include "ui/library/library_frame.hpp"
#include "ui/scrolling/scroll_state.hpp"
#include "ui/theme/theme_palette.hpp"
#include "ui/widgets/popup_menu.hpp"

namespace tolvane::ui::library::batch {

inline constexpr std::string_view kBatchPageTarget = "tolvane_ui::library::batch::batch_upscale_page";
inline constexpr std::chrono::milliseconds kJobListRefresh{500};
inline constexpr float kJobCardGap = 10;
inline constexpr float kJobProgressBarHeight = 16;

// Which buttons a job's card offers.
struct JobButtons {
  bool start = false;
  bool pause = false;
  bool cancel = false;
  bool remove = false;

  friend bool operator==(const JobButtons&, const JobButtons&) = default;
};

// Start for Pending, Paused and Failed; pause for Running; cancel for the states not terminal;
// remove for the terminal ones.
[[nodiscard]] JobButtons job_buttons(domain::entities::BatchJobState state);

// The text key of a state ("batch_upscale.status.pending" ...).
[[nodiscard]] std::string_view job_status_key(domain::entities::BatchJobState state);

// `processed` × 100 / `total`, rounded half away from zero, in integers; 0 for no total.
[[nodiscard]] std::uint64_t progress_percent(std::uint32_t processed, std::uint32_t total);
// What the bar shows, 0 to 1 (more when a restarted run counted past its total).
[[nodiscard]] float progress_fraction(const domain::entities::BatchJob& job);
// "{processed} / {total} ({percent}%)", or the text of "batch_upscale.progress.waiting" before a
// run has listed the input.
[[nodiscard]] std::string progress_text(const domain::entities::BatchJob& job);
// The label of the job's strategy; empty for a value that is no strategy.
[[nodiscard]] std::string job_strategy_text(const domain::entities::BatchJob& job);
// The card's second line: the comic's source and the strategy, joined by " · ", each left out
// when empty.
[[nodiscard]] std::string job_source_and_strategy_text(const domain::entities::BatchJob& job);

// What the card buttons do with a job id.
struct BatchJobActions {
  std::function<void(const std::string&)> start;
  std::function<void(const std::string&)> pause;
  std::function<void(const std::string&)> cancel;
  std::function<void(const std::string&)> remove;
  // Why no job can start now: the start buttons are drawn disabled with it as their hover text.
  // None: they start.
  std::optional<std::string> start_blocked;
};

// The program's: start spawns the start task on `runtime` over a copy of the service (it wakes
// the window through `repaint` and reads through `registry`), cancel goes to the blocking pool,
// pause and remove call the service at once. Without a runtime start does nothing and cancel
// runs at once.
[[nodiscard]] BatchJobActions batch_job_actions(
    core::services::BatchUpscaleService service,
    std::shared_ptr<const domain::vfs::VfsRegistry> registry,
    std::shared_ptr<platform::runtime::Runtime> runtime, std::function<void()> repaint);

// What a frame of the page reaches.
struct BatchPageContext {
  const core::services::BatchUpscaleService& service;
  // Whether the upscaler engine can run.
  bool engine_available = false;
  BatchJobActions actions;
  // The dialog's (it reads the library through the container).
  std::shared_ptr<core::state::AppState> app_state;
  std::function<platform::dialogs::FolderChoice()> pick_folder;
  widgets::MenuWindow menu_window = nullptr;
  std::optional<widgets::PopupMenu>* open_menu = nullptr;
};

struct BatchUpscalePage {
  // The last snapshot of the job list, in creation order.
  std::vector<domain::entities::BatchJob> jobs;
  std::optional<std::chrono::steady_clock::time_point> last_refresh;
  std::optional<BatchUpscaleDialog> dialog;
  // The failures of the last creation, one a line.
  std::optional<std::string> notice;
  scrolling::ScrollState scroll;

  // One frame of the page at `now` (the library view's steady clock) over the container's
  // services; `open_menu` keeps the dialog's strategy menu between frames.
  void show(const LibraryFrame& frame, const std::shared_ptr<core::state::AppState>& app_state,
            const std::shared_ptr<platform::runtime::Runtime>& runtime,
            const theme::ThemePalette& palette, std::optional<widgets::PopupMenu>& open_menu,
            std::chrono::steady_clock::time_point now);
  // The same over `context` (tests give their own actions).
  void show(const LibraryFrame& frame, const BatchPageContext& context,
            const theme::ThemePalette& palette, std::chrono::steady_clock::time_point now);

  // Re-reads the list when none was read or the last read is 500 ms old; whether it read.
  bool refresh(const core::services::BatchUpscaleService& service,
               std::chrono::steady_clock::time_point now);
  // What the page does with the dialog's outcome: Closed drops the dialog; Created drops it, sets
  // the notice to the failures (none without any) and re-reads the list at once, leaving
  // `last_refresh` as it was.
  void apply_dialog_outcome(BatchDialogOutcome outcome,
                            const core::services::BatchUpscaleService& service);
};

// The right area of the title bar: the window buttons, then "plus", which opens a fresh dialog.
void batch_page_actions(BatchUpscalePage& page, const BatchPageContext& context,
                        const theme::ThemePalette& palette);

// One card per job of the snapshot, 10 points apart.
void batch_job_list(const BatchUpscalePage& page, const BatchJobActions& actions,
                    const theme::ThemePalette& palette);

// A card's content: the header row, then the state, the bar, the progress text, the file in hand
// and a failure's text.
void batch_progress_row(const domain::entities::BatchJob& job, float width,
                        const BatchJobActions& actions, const theme::ThemePalette& palette);
// The header: the info column, and the buttons from the card's right edge.
void batch_job_header(const domain::entities::BatchJob& job, float width,
                      const BatchJobActions& actions, const theme::ThemePalette& palette);
// The comic name (strong), its source with the strategy, and the output folder.
void batch_job_info(const domain::entities::BatchJob& job, const theme::ThemePalette& palette);
// The buttons, right to left: start (disabled with its reason while starts are blocked), pause,
// cancel, remove as the state allows.
void batch_job_controls(const domain::entities::BatchJob& job, const BatchJobActions& actions,
                        const theme::ThemePalette& palette);

}  // namespace tolvane::ui::library::batch
