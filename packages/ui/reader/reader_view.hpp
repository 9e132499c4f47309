#pragma once

// `ReaderView`: the whole state of one open comic and what it does frame by frame: it opens the
// comic, takes its tasks' answers from its channel, asks for layouts, applies changes of the
// reader settings and closes. The application keeps one per open comic, each behind its own
// lock; drawing it is `render` (the page viewer, title bar and sheets).
//
// Every member runs on the UI thread with the view locked by its caller. Work that touches
// files, the network, decoding, the database (but a few short queries) or the upscaler runs in
// tasks on the runtime; they get copies and a `ReaderTaskContext` (reader_events.hpp), never
// the view, and answer through its channel.
//
// The record's fields are public, under the names the other reader parts use; `comic_id`,
// `embedded`, `render_time` and `password_prompt` are reached through the shell's accessors.
// Logs under kReaderTarget; page URIs and keys only redacted.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "domain/entities/comic.hpp"
#include "domain/entities/reader_bookmark.hpp"
#include "infrastructure/layout/detection.hpp"
#include "persistence/settings/settings.hpp"
#include "ui/navigation/navigation.hpp"
#include "ui/reader/page_texture_key.hpp"
#include "ui/reader/page_turn.hpp"
#include "ui/reader/reader_events.hpp"
#include "ui/reader/title_bar_memo.hpp"
#include "ui/scrolling/scroll_state.hpp"
#include "ui/shell/shell_views.hpp"
#include "ui/textures/texture_cache.hpp"
#include "ui/widgets/popup_menu.hpp"

namespace tolvane::ui::reader {

inline constexpr std::string_view kReaderTarget = "tolvane_ui::reader";

// The delay after a settled position before the progress is written.
inline constexpr std::chrono::milliseconds kProgressSaveDelay{500};

// What a reader takes from its surroundings besides the services: how it asks for frames, the
// one clock all its timers read, how its tasks wait, and whether page-image times are logged.
struct ReaderEnvironment {
  ReaderRepaint repaint;
  std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
  std::function<platform::runtime::Task<void>(std::chrono::steady_clock::duration)> sleep_for =
      platform::runtime::sleep_for;
  bool profiling = false;
};

// The program's environment: the runner's repaint handle, the steady clock, the runtime's
// sleep, and profiling when TOLVANE_PROFILE is exactly "1".
[[nodiscard]] ReaderEnvironment program_reader_environment(const shell::RepaintHandle& repaint);

// What the viewer last requested images for, or retained textures for; mode kNoViewerPass forces
// a new pass.
struct ViewerPass {
  std::uint32_t page = 0;
  std::uint8_t mode = 2;
  std::uint64_t size = 0;
  friend bool operator==(const ViewerPass&, const ViewerPass&) = default;
};
inline constexpr std::uint8_t kNoViewerPass = 2;

// The page the page menu is open for, with the pointer position of the in-window menu.
struct ContextMenuPage {
  std::string uri;
  float x = 0;
  float y = 0;
};

// The page turn's fields (`anim_to`, `layout_refreshed` ...) are the view's own, as the page
// turn's step takes them.
class ReaderView final : public shell::ReaderView, public PageTurn {
 public:
  using Clock = std::chrono::steady_clock;
  using KeySet = std::set<std::string, std::less<>>;
  // Texts by key: why each failed key failed.
  using KeyTexts = std::map<std::string, std::string, std::less<>>;

  // Opens the comic: reads its row and a copy of the reader settings on this thread, registers
  // the paper textures through `textures` and starts the chapters task. Never fails: an id not
  // in the library gives a reader that starts nothing and stays empty.
  [[nodiscard]] static std::unique_ptr<ReaderView> open(
      std::shared_ptr<core::state::AppState> app_state,
      std::shared_ptr<platform::runtime::Runtime> runtime, std::string comic_id,
      textures::TextureContext& textures, ReaderEnvironment environment);
  // The same in the program, inside a frame of the main window.
  [[nodiscard]] static std::unique_ptr<ReaderView> open(
      const std::shared_ptr<core::state::AppState>& app_state,
      const std::shared_ptr<platform::runtime::Runtime>& runtime, const std::string& comic_id,
      shell::Frame& frame);

  // Runs `close` if it has not run.
  ~ReaderView() override;
  ReaderView(const ReaderView&) = delete;
  ReaderView& operator=(const ReaderView&) = delete;

  // shell::ReaderView
  [[nodiscard]] const std::string& comic_id() const override { return comic_id_; }
  [[nodiscard]] bool embedded() const override { return embedded_; }
  void set_embedded(bool embedded) override;
  [[nodiscard]] bool had_focus() const override { return focused; }
  [[nodiscard]] std::chrono::nanoseconds render_time() const override { return render_time_; }
  [[nodiscard]] std::optional<passwords::PasswordPromptState>& password_prompt() override {
    return password_prompt_;
  }
  // The frame step: events, the window handle, a close request.
  [[nodiscard]] bool update(shell::Frame& main_frame) override;
  void render(shell::Frame& frame, const theme::ThemePalette& palette) override;
  // Runs a page-menu action for the pending page, taking it (actions.cpp).
  void handle_page_menu_action(std::string_view action) override;
  [[nodiscard]] shell::ReaderWindow window() const override;
  // On this thread: the reading time, the last progress save, emptying the layout and upscale
  // caches; then `close_comic_task` drops the comic's container index in the background. Once;
  // never throws.
  void close() override;
  // Whether `close_comic_task` has finished by `deadline`; true when it never started.
  [[nodiscard]] bool wait_closed(Clock::time_point deadline) override;

  // The frame step with the main window's parts taken apart, as tests drive it: `textures`
  // makes the textures, `window` is the window handle of the frame.
  [[nodiscard]] bool update(textures::TextureContext& textures,
                            std::optional<widgets::MenuWindow> window);

  // Takes in finished texture loads, then every event waiting; whether any event was handled.
  bool poll_events(textures::TextureContext& textures);
  // Asks for the current chapter's layout under a new generation; nothing without a comic row.
  void load_layout();
  // After any change of `settings`; `old` holds the values from before.
  void apply_settings(const persistence::settings::ReaderSettings& old);
  // Moves as `command` says: half a wide page, a page or spread, or into the next or previous
  // chapter.
  void handle_navigation(navigation::NavigationCommand command);
  // Moves to page `target` of the current chapter (clamped); also to the current page when
  // `force` is set, which then shows it without a turn animation.
  void go_to_page(std::int32_t target, bool force);
  // Starts the delayed decode of the pages within 6 of `current_page`, cancelling one that still
  // waits.
  void preload_pages();
  // With trimming on, starts the margin analysis of the pages within 3 of `current_page`.
  void preload_margins();
  // The page's texture key under the current settings and `target_size`.
  [[nodiscard]] std::string page_texture_key(const PageEntry& page) const;
  // The same for the page at `position` in `pages`, as the viewer draws it in every frame: kept
  // while the page, the upscale settings and its box stay the same.
  [[nodiscard]] const std::string& drawn_page_key(std::size_t position) const;
  // The key of the page as it is drawn with upscaling off: shown while its enlargement is made.
  [[nodiscard]] std::string plain_page_key(const PageEntry& page) const;

  // Drops every page image and animation; the paper textures stay under their keys.
  void clear_page_textures();
  // Ends the engine runs of the upscaled pages asked for whose keys `keep` lacks (all without).
  void stop_upscaling(const KeySet* keep = nullptr);
  // Asks for a frame of the window the reader draws in: now, or once `delay` has passed.
  void repaint_own_surface() const;
  void repaint_own_surface_after(Clock::duration delay) const;

  // What every task of this reader gets.
  [[nodiscard]] ReaderTaskContext task_context() const;
  [[nodiscard]] const ReaderEnvironment& environment() const { return environment_; }
  // Reads the bookmarks of `current_chapter` on this thread.
  void read_chapter_bookmarks();
  // Drops the deferred progress save that waits, if any (a chapter change, closing).
  void cancel_progress_save();
  // The position of `current_chapter` in `chapters`; none when it is not there.
  [[nodiscard]] std::optional<std::uint32_t> chapter_position() const;

  // Textures and events.
  textures::TextureCache page_textures;
  textures::TextureCache bookmark_textures;
  ReaderEventSender event_sender;

  // Identity, services and settings.
  std::optional<domain::entities::Comic> comic;
  std::shared_ptr<core::state::AppState> app_state;
  std::shared_ptr<platform::runtime::Runtime> runtime;
  persistence::settings::ReaderSettings settings;

  // The current chapter: "" is the root chapter of a comic without chapters.
  std::vector<std::string> chapters;
  std::string current_chapter;
  std::vector<PageEntry> pages;
  std::vector<domain::entities::ReaderBookmark> chapter_bookmarks;
  std::set<std::uint32_t> two_page_spreads;
  std::map<std::uint32_t, std::optional<infrastructure::layout::MarginAnalysis>> page_margins;

  // Position.
  std::int32_t current_page = 0;
  bool wide_second_half = false;
  // A chapter change waiting for its layout: -1 lands on the last page.
  std::optional<std::int32_t> pending_chapter;

  // Generations and loading state.
  std::uint64_t layout_generation = 0;
  std::uint64_t preload_generation = 0;
  std::shared_ptr<std::atomic<std::uint64_t>> preload_counter =
      std::make_shared<std::atomic<std::uint64_t>>(0);
  bool layout_loading = true;
  // Why the current chapter has no pages, when a failure was the cause; drawn in their place.
  std::optional<core::services::ComicUnavailable> unavailable;
  KeySet pending_images;
  // The error text of each key whose image failed; a failed page draws it in its place.
  KeyTexts failed_images;
  // Upscaled keys in `pending_images`, each with what ends its engine run when the page is no
  // longer wanted (far away, upscaling off, the reader closed).
  std::map<std::string, std::stop_source, std::less<>> upscale_stops;
  // Upscaled keys whose picture is the plain page, with why.
  std::map<std::string, core::services::UpscaleFailure, std::less<>> upscale_failures;
  // Page-image tasks the viewer has started, over the reader's life.
  std::uint64_t page_image_tasks = 0;
  TargetSize target_size;
  ViewerPass requested_for;
  ViewerPass retained_for;

  // Timers, on the environment's clock.
  Clock::time_point reading_started_at;
  Clock::time_point page_changed_at;
  // When the deferred progress save is due; the frame step clears it once passed.
  std::optional<Clock::time_point> progress_save_at;
  // Moved on by every deferred save asked for and every cancelling: only the newest one writes.
  std::shared_ptr<std::atomic<std::uint64_t>> progress_save_counter =
      std::make_shared<std::atomic<std::uint64_t>>(0);
  // Set by the first progress save that failed: the notice says so once per reader.
  std::shared_ptr<std::atomic<bool>> progress_failure_said =
      std::make_shared<std::atomic<bool>>(false);
  Clock::time_point last_wheel_at;
  Clock::time_point resize_settle_at;

  // Drawing and interaction state.
  bool title_visible = true;
  float title_bar_height = 40;
  float pixels_per_point = 1;
  std::pair<float, float> last_screen_size{0, 0};
  bool show_chapters = false;
  bool show_bookmarks = false;
  bool show_settings = false;
  // The lists' scroll positions, one per sheet; they outlive the sheet being closed.
  scrolling::ScrollState chapters_scroll;
  scrolling::ScrollState bookmarks_scroll;
  scrolling::ScrollState settings_scroll;
  std::optional<std::string> notice;
  std::optional<ContextMenuPage> context_menu_page;
  std::optional<widgets::PopupMenu> context_menu;
  std::optional<widgets::PopupMenu> settings_menu;
  std::optional<widgets::MenuWindow> window_handle;
  bool focused = false;
  TitleBarMemo title_bar_memo;

  // Lifecycle.
  bool close_requested = false;
  bool closed = false;
  bool profiling = false;

 private:
  ReaderView(std::shared_ptr<core::state::AppState> app_state,
             std::shared_ptr<platform::runtime::Runtime> runtime, std::string comic_id,
             ReaderEnvironment environment);

  // Signalled once `close_comic_task` has finished.
  class Closing {
   public:
    void finish();
    [[nodiscard]] bool wait_until(Clock::time_point deadline);

   private:
    std::mutex mutex_;
    std::condition_variable finished_;
    bool done_ = false;
  };
  static platform::runtime::Task<void> close_and_signal(
      std::string comic_id, std::shared_ptr<core::state::AppState> app_state,
      std::shared_ptr<Closing> closing);

  void handle_event(ReaderEvent event, textures::TextureContext& textures);
  void take_layout(std::vector<PageEntry> layout_pages);
  void take_page_image(ImageDecoded decoded, textures::TextureContext& textures);
  // Whether `key` is the texture key of a page on screen.
  [[nodiscard]] bool shows_page_key(std::string_view key) const;
  void register_paper_textures(textures::TextureContext& textures);
  // The window the reader draws in: its own, or the main one when embedded.
  [[nodiscard]] std::uint64_t own_surface() const;
  // Starts the deferred save of the position as it is now, on its own timer.
  void schedule_progress_save();
  // The closing steps of the reading position: the reading time and the last progress save.
  void close_reading();
  void step_chapter(int direction);
  // The whole seconds read since `reading_started_at`, which moves on by as much: the fraction
  // counts towards the next segment.
  [[nodiscard]] std::uint32_t take_reading_seconds();

  std::string comic_id_;
  bool embedded_ = false;
  // The window whose pass takes the tasks' answers in: `own_surface`, kept where the tasks that
  // outlive a change of window mode see it.
  std::shared_ptr<std::atomic<std::uint64_t>> answer_surface_;
  std::chrono::nanoseconds render_time_{0};
  std::optional<passwords::PasswordPromptState> password_prompt_;
  ReaderEnvironment environment_;
  ReaderEventReceiver events_;
  // Set by `close`.
  std::shared_ptr<Closing> closing_;
  // Only spares the frames the building of keys; never what they show.
  mutable PageKeyMemo drawn_keys_;
};

}  // namespace tolvane::ui::reader
