/*
 * Runs the library window frame by frame in three steps: what background work sent since the last
 * frame is folded into the view's state, the window is drawn from that state, and the cover cache
 * is trimmed. A delete or remove goes from a card action into a pending id, through a confirmation
 * dialog to a task on the runtime, and its `TaskDone` comes back over the view's own channel. Card
 * writes, ended tasks and other library changes step `refresh_generation`. An idle window draws
 * nothing by itself, so state that changes late in a frame asks for a further one.
 */
#include "ui/library/library_view.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <utility>

#include "platform/logging/log.hpp"
#include "ui/library/comic_confirmations.hpp"
#include "ui/library/page_card.hpp"
#include "ui/library/passwords/password_library_view.hpp"
#include "ui/library/settings/settings_page.hpp"
#include "ui/library/sidebar.hpp"
#include "ui/library/sources/sources_page_view.hpp"
#include "ui/library/title_bar.hpp"
#include "ui/library/wifi/wifi_page_view.hpp"
#include "ui/texts/ui_text.hpp"
#include "ui/widgets/internal/text.hpp"

namespace tolvane::ui::library {
namespace {

// The window the library fills the main window with.
constexpr const char* kLibraryWindow = "library";
// About 82 % opaque (209 of 255). The window is opened without a background of its own, so this
// fill is what lies behind the sidebar and the page card.
constexpr std::uint8_t kBackgroundAlpha = 209;
constexpr std::string_view kLogTarget = "tolvane_ui::library";
constexpr std::string_view kTaskNoticeWindow = "library-task-notice";

// What the window's widgets change by a click.
struct ViewState {
  LibraryPage page;
  std::optional<std::string> open_series;
  std::optional<std::string> pending_delete;
  std::optional<std::string> pending_remove;
  std::uint64_t refresh_generation;
  bool series_detection_running;
  bool sidebar_collapsed;
  std::optional<split::PendingSplit> split_pending;
  std::optional<std::string> split_notice;

  // Taken before the widgets run and again after them, then compared. The sidebar's state is read
  // from the GUI context, the rest from the view. A click that changes only a field not copied
  // here gets no extra frame from the comparison.
  ViewState(const LibraryView& view, ImGuiContext* gui)
      : page(view.page),
        open_series(view.open_series),
        pending_delete(view.pending_delete),
        pending_remove(view.pending_remove),
        refresh_generation(view.refresh_generation),
        series_detection_running(view.series_detection_running),
        sidebar_collapsed(library::sidebar_collapsed(gui)),
        split_pending(view.split.pending),
        split_notice(view.split.notice) {}
  friend bool operator==(const ViewState&, const ViewState&) = default;
};

}  // namespace

// Both ends must come from one channel, so the pair is made here and the private constructor
// splits it into the two members.
LibraryView::LibraryView(update::UpdatePrompt* update_prompt, Options options)
    : LibraryView(update_prompt, std::move(options), platform::runtime::make_channel<TaskDone>()) {}

// Members are initialised in the order the class declares them, not in the order of this list.
// `covers` and `comic_grid` are declared before `options_` and so copy their functions before
// `options` is moved; declaring `options_` above them would hand them moved-from ones.
LibraryView::LibraryView(update::UpdatePrompt* update_prompt, Options options,
                         TaskDoneChannel task_done)
    : covers(options.monotonic_now, options.send_cover_load),
      comic_grid(options.grid_query),
      options_(std::move(options)),
      update_prompt_(update_prompt),
      task_done_tx_(std::move(task_done.first)),
      task_done_rx_(std::move(task_done.second)) {}

void LibraryView::handle_card_action(const std::shared_ptr<core::state::AppState>& app_state,
                                     std::string_view comic_id, std::string_view action,
                                     const std::shared_ptr<platform::runtime::Runtime>& runtime,
                                     shell::Frame& frame) {
  // Read before the call below, which may set either id: only the step from no confirmation to one
  // asks for the additional frame.
  const bool confirming = pending_delete || pending_remove;
  // The lambda holds its own copy of the repaint handle and no reference to the frame, because a
  // split preview is handed this callback for work that may end after the frame.
  handle_card_action(app_state, comic_id, action, runtime,
                     [repaint = frame.repaint()] { repaint.request_repaint(); });
  // A new alert is fitted to its content in its first frame and shown from the next one.
  if (!confirming && (pending_delete || pending_remove)) frame.repaint().request_repaint();
}

void LibraryView::handle_card_action(const std::shared_ptr<core::state::AppState>& app_state,
                                     std::string_view comic_id, std::string_view action,
                                     const std::shared_ptr<platform::runtime::Runtime>& runtime,
                                     const std::function<void()>& repaint) {
  card_menu.reset();
  // Delete and remove return without stepping `refresh_generation`, since nothing is written yet;
  // the end message of the confirmed task steps it.
  if (action == "delete") {
    pending_delete = std::string(comic_id);
    pending_remove.reset();
    return;
  }
  if (action == "remove") {
    pending_remove = std::string(comic_id);
    pending_delete.reset();
    return;
  }
  // The preview's answer opens the confirmation; the grid stays as it is.
  if (action == "split") {
    if (!app_state) return;
    const std::string id(comic_id);
    std::optional<domain::entities::Comic> comic = app_state->comic_repo().get_by_id(id);
    std::string name = comic ? std::move(comic->name) : std::string();
    split::spawn_split_preview(split, id, std::move(name), {app_state, runtime, repaint});
    return;
  }
  if (app_state && (action == "recent" || action == "favorite")) {
    const std::string id(comic_id);
    const persistence::Result<void> written = action == "recent"
                                                  ? app_state->comic_repo().remove_from_recent(id)
                                                  : app_state->comic_repo().toggle_favorite(id);
    if (!written) {
      platform::logging::log_warn(kLogTarget, "Comic menu action failed: {}", written.error());
    }
  }
  // Also reached after a failed write, without an `app_state` and by an action not named above, so
  // a step does not prove that a row changed.
  ++refresh_generation;
}

std::optional<std::string> LibraryView::show(
    shell::Frame& frame, const std::shared_ptr<core::state::AppState>& app_state,
    const std::shared_ptr<platform::runtime::Runtime>& runtime,
    const theme::ThemePalette& palette) {
  // The values are positional and must keep the order `LibraryFrame` expects. Each callback owns a
  // copy of the repaint handle, so tasks started in this frame can call it later.
  LibraryFrame unpacked{
      frame.gui(),
      frame.platform_window(),
      frame.textures(),
      [repaint = frame.repaint()] { repaint.request_repaint(); },
      [repaint = frame.repaint()](std::chrono::steady_clock::duration delay) {
        repaint.request_repaint_after(delay);
      },
      frame.native_handle(),
      frame.dropped_paths(),
      frame.files_hovering()};
  return show(unpacked, app_state, runtime, palette);
}

std::optional<std::string> LibraryView::show(
    LibraryFrame& frame, const std::shared_ptr<core::state::AppState>& app_state,
    const std::shared_ptr<platform::runtime::Runtime>& runtime,
    const theme::ThemePalette& palette) {
  // Results are collected before drawing so that an ended task's refresh and notice show in this
  // same frame. The opened comic is held back until `end_frame` has run.
  begin_frame(frame);
  std::optional<std::string> opened = draw_window(frame, app_state, runtime, palette);
  end_frame(frame);
  return opened;
}

void LibraryView::begin_frame(LibraryFrame& frame) {
  covers.advance_frame();
  covers.poll(frame.textures);
  // One reading serves both the stamp of a new notice and the expiry check below, so a notice
  // stamped in this frame has age zero and survives it.
  const MonotonicClock::time_point now = monotonic_now();
  // Takes every message waiting, not just one. Each steps the generation, and of several failures
  // the last one's text stays.
  while (std::optional<TaskDone> done = task_done_rx_.try_recv()) {
    series_detection_running = false;
    ++refresh_generation;
    // A success leaves an earlier notice alone: if a delete fails and a remove then succeeds, the
    // delete's reason stays until it expires or is closed.
    if (!done->failure) continue;
    task_notice = texts::ui_text_with(done->failure->text_key, {"reason"}, {done->failure->reason});
    task_notice_at = now;
    // An idle window draws no frame by itself: the notice asks for the one that removes it.
    if (frame.repaint_after) frame.repaint_after(kNoticeDuration + kNoticeExpiryMargin);
  }
  // The comparison is strict, so at exactly `kNoticeDuration` the notice still shows. The margin
  // added to the requested delay puts the awaited frame past that point.
  if (task_notice_at && now - *task_notice_at > kNoticeDuration) {
    task_notice.reset();
    task_notice_at.reset();
  }
  if (import_notice(import_state, monotonic_now(), frame.repaint_after)) ++refresh_generation;
  // Copies, because `take_split_outcome` may change both and the comparison after it needs the old
  // values.
  const std::optional<split::PendingSplit> pending_split = split.pending;
  const std::optional<std::string> split_notice = split.notice;
  if (split::take_split_outcome(split, monotonic_now(), frame.repaint_after)) ++refresh_generation;
  // A new dialog or notice is fitted to its content in its first frame and shown from the next.
  if ((split.pending != pending_split || split.notice != split_notice) && frame.repaint) {
    frame.repaint();
  }
}

std::optional<std::string> LibraryView::draw_window(
    LibraryFrame& frame, const std::shared_ptr<core::state::AppState>& app_state,
    const std::shared_ptr<platform::runtime::Runtime>& runtime,
    const theme::ThemePalette& palette) {
  if (app_state) follow_library(*app_state, frame.repaint_after);
  // Taken after `follow_library`, whose step the pages below already see in this frame; taken
  // earlier, that step would count as a click and ask for a needless frame.
  const ViewState drawn{*this, frame.gui};
  import_dropped_paths(import_state, {frame.dropped_paths.begin(), frame.dropped_paths.end()},
                       {app_state, runtime, frame.repaint});
  show_import_notice(import_state, palette);
  split::show_split_notice(split, palette);
  if (task_notice) {
    const std::string text = *task_notice;
    // A true result ends the notice before its time is up. Text and time are cleared together
    // because the expiry check in `begin_frame` goes by the time alone.
    if (library_notice(kTaskNoticeWindow, text, NoticeLayer::kAboveWindows, palette)) {
      task_notice.reset();
      task_notice_at.reset();
    }
  }
  if (frame.files_hovering) show_drop_overlay(palette);
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  // Position and size are set anew in each frame, so the window follows the main viewport when it
  // moves or is resized.
  ImGui::SetNextWindowPos(viewport->Pos);
  ImGui::SetNextWindowSize(viewport->Size);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  // The window covers the whole viewport, so a click on it must not raise it over the notices and
  // dialogs; `NoBringToFrontOnFocus` keeps it behind them.
  ImGui::Begin(kLibraryWindow, nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                   ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollWithMouse);
  // `Begin` has already read both values. Left on the stack, they would also strip the padding and
  // borders of windows the pages open. The count must match the pushes above.
  ImGui::PopStyleVar(2);
  const ImRect area{viewport->Pos,
                    {viewport->Pos.x + viewport->Size.x, viewport->Pos.y + viewport->Size.y}};
  const theme::Color32 background = palette.background;
  ImGui::GetWindowDrawList()->AddRectFilled(
      area.Min, area.Max,
      widgets::internal::to_u32({background.r, background.g, background.b, kBackgroundAlpha}));

  ImRect central = area;
  // The sidebar is drawn before the page card and works on the view itself, so a page chosen there
  // is the one the card draws in the same pass.
  if (!sidebar_collapsed(frame.gui)) {
    sidebar_panel(*this, frame.window, {area.Min, {area.Min.x + kSidebarWidth, area.Max.y}},
                  palette);
    central.Min.x += kSidebarWidth;
  }
  std::optional<std::string> opened;
  // The card's body returns nothing, so the comic opened in it comes out through the captured
  // `opened`, which stays empty when none was.
  page_card(central, palette,
            [&] { opened = show_library_page(frame, app_state, runtime, palette); });
  ImGui::End();
  show_confirmations(frame, app_state, runtime, palette);
  if (std::optional<std::string> confirmed = split::show_split_confirm(split, palette)) {
    split::spawn_split_apply(split, std::move(*confirmed), {app_state, runtime, frame.repaint});
  }
  // A click handled in a frame's last pass changes what the window shows: one more frame shows
  // it without waiting for more input.
  if (ViewState{*this, frame.gui} != drawn) frame.repaint();
  return opened;
}

void LibraryView::show_confirmations(LibraryFrame& frame,
                                     const std::shared_ptr<core::state::AppState>& app_state,
                                     const std::shared_ptr<platform::runtime::Runtime>& runtime,
                                     const theme::ThemePalette& palette) {
  // One lambda serves both dialogs. `start_task` is called through a function pointer, which
  // carries no default arguments, so the job from the options must be passed explicitly.
  const auto confirm = [&](std::optional<std::string>& pending, std::string_view id,
                           ConfirmBody body, auto start_task, const ComicJob& job) {
    if (!pending) return;
    // With neither button clicked `pending` stays set, and that alone brings the dialog back in
    // the next frame.
    const widgets::DialogButtonClicks clicks = confirm_dialog_frame(id, body, palette);
    if (clicks.confirm) {
      // Moving the string out leaves the optional engaged, so the `reset` is needed as well:
      // without it the dialog would return in the next frame for a moved-from id.
      std::string comic_id = std::move(*pending);
      pending.reset();
      if (runtime && app_state) {
        (void)runtime->spawn(
            start_task(task_done_tx_, std::move(comic_id), app_state, frame.repaint, job));
      }
    } else if (clicks.cancel) {
      pending.reset();
    }
  };
  confirm(pending_delete, kDeleteComicDialogId, confirm_delete_comic, delete_comic_task,
          options_.delete_comic);
  confirm(pending_remove, kRemoveComicDialogId, confirm_remove_comic, remove_comic_task,
          options_.remove_comic);
}

void LibraryView::end_frame(LibraryFrame& /*frame*/) {
  covers.withdraw_unasked_loads();
  // Which covers a frame uses is known only once it is drawn, so eviction has to wait until after
  // the window.
  covers.evict(kCoverTextureLimit);
}

std::optional<std::string> LibraryView::show_library_page(
    LibraryFrame& frame, const std::shared_ptr<core::state::AppState>& app_state,
    const std::shared_ptr<platform::runtime::Runtime>& runtime,
    const theme::ThemePalette& palette) {
  switch (page) {
    case LibraryPage::kContinueReading:
    case LibraryPage::kAllComics:
    case LibraryPage::kFavorites:
      // The cast carries the number over unchanged, so `ComicSection` must give these three pages
      // the same values as `LibraryPage`. Reordering either enum would list the wrong comics
      // without a compile error.
      return show_comics(frame, app_state, runtime, palette, static_cast<ComicSection>(page));
    case LibraryPage::kFileSources:
      sources::show_sources_page(sources_page, frame, app_state, runtime, palette, open_menu);
      return std::nullopt;
    case LibraryPage::kPasswordLibrary:
      passwords::show_password_library_page(password_library, frame, app_state, runtime, palette);
      return std::nullopt;
    case LibraryPage::kWifiTransfer:
      wifi::show_wifi_transfer_page(wifi_page, frame, app_state, runtime, palette, open_menu);
      return std::nullopt;
    case LibraryPage::kSettings:
      settings::show_settings_page(settings_page, frame, app_state, palette, update_prompt_,
                                   open_menu);
      return std::nullopt;
    case LibraryPage::kBatchUpscale:
      // The batch and statistics pages need an `AppState`; without one they leave the switch and
      // get the bare title bar below.
      if (app_state) {
        batch_page.show(frame, app_state, runtime, palette, open_menu, monotonic_now());
        return std::nullopt;
      }
      break;
    case LibraryPage::kReadingStats:
      if (app_state) {
        // A cast to a coarser clock unit must be explicit, and it drops the remainder: 1.9
        // microseconds become 1.
        stats::show_reading_stats_page(reading_stats, frame, app_state,
                                       std::chrono::time_point_cast<std::chrono::microseconds>(wall_now()),
                                       palette);
        return std::nullopt;
      }
      break;
  }
  // Each page plugs in above as it is built; until then it shows its title bar only.
  const texts::UiText title = texts::ui_text(page_title_key(page));
  page_title_bar(
      frame.window, title, palette, [&] { title_bar_left_area(frame.window, title, palette); },
      [&] { window_buttons_area(palette); });
  return std::nullopt;
}

void LibraryView::follow_library(
    const core::state::AppState& app_state,
    const std::function<void(std::chrono::steady_clock::duration)>& repaint_after) {
  if (library_followed_.take(app_state.library_revision(), monotonic_now(), repaint_after)) {
    ++refresh_generation;
  }
}

void LibraryView::select_page(LibraryPage chosen) {
  page = chosen;
  open_series.reset();
  // The `default` keeps the compiler silent about pages not listed, so a new page that caches data
  // must be given its own case here by hand.
  switch (chosen) {
    case LibraryPage::kReadingStats:
      reading_stats.stats.reset();
      break;
    case LibraryPage::kPasswordLibrary:
      password_library.loaded = false;
      break;
    case LibraryPage::kWifiTransfer:
      wifi_page.sources_revision.reset();
      break;
    default:
      break;
  }
}

}  // namespace tolvane::ui::library
