// The reader's position: navigation, the preloads around the page shown, the reading progress
// and the reading time.

#include <algorithm>
#include <limits>
#include <variant>

#include "core/services/reading_time.hpp"
#include "platform/logging/log.hpp"
#include "ui/reader/reader_view.hpp"
#include "ui/reader/reading_progress.hpp"
#include "ui/texts/ui_text.hpp"

namespace tolvane::ui::reader {
namespace {

using navigation::NavigationCommand;
using persistence::settings::ReadingMode;
using platform::runtime::Task;

// A preload starts once the position has been still this long.
constexpr std::chrono::milliseconds kPreloadDelay{300};
// Handed to `page_window` for the images; the margins are prefetched with the narrower radius
// below.
constexpr std::uint32_t kPreloadRadius = 6;
constexpr std::uint32_t kMarginRadius = 3;

// The parameters are taken by value because the coroutine lives on after its caller has returned,
// when references would dangle.
Task<void> preload_far_task(std::vector<std::string> uris,
                            std::shared_ptr<std::atomic<std::uint64_t>> counter,
                            std::uint64_t generation, ReaderTaskContext context) {
  co_await context.sleep_for(kPreloadDelay);
  // A newer position asked for a preload of its own.
  if (counter->load() != generation) co_return;
  co_await context.app_state->reader_service().preload_images(std::move(uris));
  if (context.repaint.now) context.repaint.now();
}

// There is no counter to check after the delay, so a newer position does not stop this one.
// Generation and chapter travel back with the margins instead, to tell which request the answer
// belongs to.
Task<void> preload_near_task(std::vector<PageEntry> pages, std::string chapter,
                             std::uint32_t position, std::uint64_t generation,
                             ReaderTaskContext context) {
  co_await context.sleep_for(kPreloadDelay);
  std::vector<core::services::PageMargins> margins =
      co_await context.app_state->reader_service().prefetch_pages(std::move(pages), position,
                                                                  kMarginRadius);
  context.answer(PreloadDone{generation, std::move(chapter), std::move(margins)});
}

// A copy of the position made when the save is scheduled, so that the task never reads the view,
// which may have moved on by then.
struct ProgressSave {
  std::string comic_id;
  std::uint32_t page = 0;
  std::uint32_t chapter = 0;
  std::uint32_t chapters = 0;
  std::uint32_t pages = 0;
};

// A failure is logged each time and said in the reader's notice the first time.
Task<void> save_progress_task(ProgressSave save, std::shared_ptr<std::atomic<bool>> failure_said,
                              ReaderTaskContext context) {
  // Copies are captured because the job runs apart from this coroutine; the shared `app_state`
  // keeps the repository's owner alive meanwhile.
  auto job = [save, app_state = context.app_state] {
    return save_reading_progress(app_state->comic_repo(), save.comic_id, save.page, save.chapter,
                                 save.chapters, save.pages);
  };
  auto saving = platform::runtime::spawn_blocking(std::move(job));
  auto saved = co_await std::move(saving);
  // Two results are nested here: the outer one tells whether the job delivered, the inner one
  // whether the row was saved. Only a delivered failure is reported.
  if (saved && !*saved) {
    platform::logging::log_warn(kReaderTarget, "Failed to save reading progress: {}",
                                saved->error());
    // `exchange` returns the old value, so of several failing saves sharing the flag just one sees
    // false and sends the notice.
    if (!failure_said->exchange(true)) {
      context.answer(Notice{texts::ui_text_with("reader.progress_not_saved", {"cause"},
                                                {saved->error()})});
    }
  }
}

// The deferred save waits on a timer of its own, never on a window's frames: a reader window
// with the pointer in it draws only itself. A newer position, a chapter change or closing moves
// `counter` on, and the save they overtook is dropped.
Task<void> deferred_progress_save_task(ProgressSave save,
                                       std::shared_ptr<std::atomic<std::uint64_t>> counter,
                                       std::uint64_t generation,
                                       std::shared_ptr<std::atomic<bool>> failure_said,
                                       ReaderTaskContext context) {
  co_await context.sleep_for(kProgressSaveDelay);
  // Checked once, before the write begins: a counter moved later no longer stops this save.
  if (counter->load() != generation) co_return;
  co_await save_progress_task(std::move(save), std::move(failure_said), std::move(context));
}

Task<void> record_reading_time_task(std::string comic_id, std::uint32_t seconds,
                                    std::shared_ptr<core::state::AppState> app_state) {
  auto job = [comic_id, seconds, app_state] {
    // Reading time that cannot be stored is dropped.
    (void)core::services::record_reading_time(app_state->reading_session_repo(), comic_id,
                                              seconds);
  };
  auto recording = platform::runtime::spawn_blocking(std::move(job));
  (void)co_await std::move(recording);
}

}  // namespace

// Tries the smallest step first: the other half of a split wide page, then another page or spread,
// then another chapter.
void ReaderView::handle_navigation(NavigationCommand command) {
  platform::logging::log_debug(kReaderTarget, "reader navigation command command={} page={}",
                               navigation::command_name(command), current_page);
  const bool double_page = settings.reading_mode == ReadingMode::Double;
  if (command == NavigationCommand::Previous || command == NavigationCommand::Next) {
    const auto shown = static_cast<std::size_t>(std::max(current_page, 0));
    if (shown < pages.size() && !double_page && settings.split_wide_images &&
        navigation::is_wide_page(pages[shown].aspect)) {
      const bool forward = command == NavigationCommand::Next;
      // On the first half, Next (true against false) turns to the second half; a further Next
      // finds both true and falls through to leave the page. Previous does the same in reverse.
      if (forward != wide_second_half) {
        wide_second_half = forward;
        layout_refreshed = true;
        repaint_own_surface();
        // The page itself has not changed, so no preload, reading time or progress save is
        // started.
        return;
      }
    }
  }
  const navigation::NavigationResult result =
      navigation::navigate_spread(command, pages, current_page, double_page);
  if (const auto* step = std::get_if<navigation::ChapterStep>(&result)) {
    step_chapter(step->direction);
    return;
  }
  // This has to run before the flag is set below, because `go_to_page` clears `wide_second_half`.
  go_to_page(std::get<navigation::TargetPage>(result).page, false);
  // A wide page reached backwards shows its second half first.
  if (command == NavigationCommand::Previous) wide_second_half = true;
}

// A positive `direction` goes to the next chapter, a negative one to the previous. At either end,
// or when the current chapter has no position, nothing changes.
void ReaderView::step_chapter(int direction) {
  const std::optional<std::uint32_t> position = chapter_position();
  if (!position) return;
  // With 3 chapters and position 2, 2 + 1 >= 3 stops here. The check for 0 below keeps the
  // unsigned position from wrapping.
  if (direction > 0 && *position + 1 >= chapters.size()) return;
  if (direction < 0 && *position == 0) return;
  current_chapter = chapters[direction > 0 ? *position + 1 : *position - 1];
  // While this is set, `go_to_page` schedules no save and `close_reading` writes none:
  // `current_chapter` already names the new chapter, and the old page must not be stored with it.
  pending_chapter = direction;
  cancel_progress_save();
  show_chapters = false;
  page_margins.clear();
  clear_page_textures();
  failed_images.clear();
  layout_refreshed = true;
  read_chapter_bookmarks();
  load_layout();
}

// Every page change shown here ends in this method. `force` runs all the steps even when the page
// stays the same, and asks for a fresh layout.
void ReaderView::go_to_page(std::int32_t target, bool force) {
  if (pages.empty()) return;
  // With 10 pages, 12 becomes 9 and -3 becomes 0. The empty check above must come first, since
  // `size() - 1` would wrap.
  const std::int32_t page =
      target < 0 ? 0 : std::min(target, static_cast<std::int32_t>(pages.size() - 1));
  if (!force && page == current_page) return;
  if (const std::uint32_t seconds = take_reading_seconds(); seconds > 0) {
    runtime->spawn(record_reading_time_task(comic_id_, seconds, app_state));
  }
  current_page = page;
  wide_second_half = false;
  page_changed_at = environment_.now();
  if (force) layout_refreshed = true;
  if (settings.auto_hide_title_bar) title_visible = false;
  // Both preloads read `current_page`, so they come after it is set.
  preload_pages();
  preload_margins();
  if (!pending_chapter) schedule_progress_save();
}

// Hands out whole seconds and moves the start on by just those, so the fraction is kept. After
// 12.7 s it returns 12 and 0.7 s counts towards the next call; after 0.4 s it returns 0 and leaves
// the start alone, so quick page turns still add up.
std::uint32_t ReaderView::take_reading_seconds() {
  // Only time with a page on screen is reading: not the loading, not an error or an empty chapter.
  if (pages.empty()) {
    // Restarting the clock leaves out the time spent without pages.
    reading_started_at = environment_.now();
    return 0;
  }
  const auto read = std::chrono::floor<std::chrono::seconds>(environment_.now() - reading_started_at);
  if (read.count() <= 0) return 0;
  reading_started_at += read;
  return static_cast<std::uint32_t>(
      std::min<std::int64_t>(read.count(), std::numeric_limits<std::uint32_t>::max()));
}

void ReaderView::preload_pages() {
  // Every call moves the counter on, so that a preload still waiting gives up.
  const std::uint64_t generation = preload_counter->fetch_add(1) + 1;
  // The counter has moved by now, so an older preload gives up even if this window is empty.
  const std::vector<PageEntry> window = navigation::page_window(pages, current_page, kPreloadRadius);
  if (window.empty()) return;
  std::vector<std::string> uris;
  uris.reserve(window.size());
  for (const PageEntry& page : window) uris.push_back(page.uri);
  runtime->spawn(preload_far_task(std::move(uris), preload_counter, generation, task_context()));
}

void ReaderView::preload_margins() {
  if (!settings.trim_white_borders || pages.empty()) return;
  ++preload_generation;
  // The task gets its own copy of the page list, as the view's may be replaced during the delay.
  runtime->spawn(preload_near_task(pages, current_chapter,
                                   static_cast<std::uint32_t>(std::max(current_page, 0)),
                                   preload_generation, task_context()));
}

// Each call restarts the wait: leafing through five pages within the delay starts five tasks, but
// only the last finds its generation current and writes.
void ReaderView::schedule_progress_save() {
  progress_save_at = environment_.now() + kProgressSaveDelay;
  const std::uint64_t generation = progress_save_counter->fetch_add(1) + 1;
  runtime->spawn(deferred_progress_save_task(
      {comic_id_, static_cast<std::uint32_t>(std::max(current_page, 0)),
       chapter_position().value_or(0), static_cast<std::uint32_t>(chapters.size()),
       static_cast<std::uint32_t>(pages.size())},
      progress_save_counter, generation, progress_failure_said, task_context()));
}

void ReaderView::cancel_progress_save() {
  progress_save_at.reset();
  // No task handle is needed: a waiting save wakes, finds another number and ends.
  progress_save_counter->fetch_add(1);
}

// Saves directly instead of spawning a task, so both writes have been tried by the time it
// returns.
void ReaderView::close_reading() {
  if (const std::uint32_t seconds = take_reading_seconds(); seconds > 0) {
    // Reading time that cannot be stored is dropped.
    (void)core::services::record_reading_time(app_state->reading_session_repo(), comic_id_,
                                              seconds);
  }
  // Comes before the final save, so that a deferred one still waiting does not write again
  // afterwards.
  cancel_progress_save();
  if (pages.empty() || pending_chapter) return;
  const auto saved = save_reading_progress(
      app_state->comic_repo(), comic_id_, static_cast<std::uint32_t>(std::max(current_page, 0)),
      chapter_position().value_or(0), static_cast<std::uint32_t>(chapters.size()),
      static_cast<std::uint32_t>(pages.size()));
  if (!saved) {
    platform::logging::log_warn(kReaderTarget, "Failed to save final reading progress: {}",
                                saved.error());
  }
}

}  // namespace tolvane::ui::reader
