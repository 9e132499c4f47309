#pragma once

// `LibraryView`: the whole state of the library window and its per-frame driver. The application
// makes one at start-up and keeps it for the run; in every frame in which the library fills the
// main window it calls `show`, which collects the results of the library's background tasks,
// draws the sidebar and the page card with the page chosen there, trims the cover textures, and
// returns the comic the user opened in that frame.
//
// The view holds UI state only; it reaches the library through `AppState`'s services. Its fields
// are public: the sidebar, the title bars and the pages (free functions and the pages' own
// files) read and write them, as the frame that draws them does. UI thread only; tasks share
// nothing with it but the task-done sender, the `AppState` and the repaint callbacks.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/state/app_state.hpp"
#include "platform/runtime/channel.hpp"
#include "platform/runtime/runtime.hpp"
#include "ui/library/batch/batch_upscale_page.hpp"
#include "ui/library/comic_grid.hpp"
#include "ui/library/import.hpp"
#include "ui/library/library_frame.hpp"
#include "ui/library/library_page.hpp"
#include "ui/library/library_tasks.hpp"
#include "ui/library/passwords/password_library.hpp"
#include "ui/library/revision_follower.hpp"
#include "ui/library/settings/settings_page.hpp"
#include "ui/library/sources/sources_page.hpp"
#include "ui/library/split/split_flow.hpp"
#include "ui/library/stats/reading_stats_page.hpp"
#include "ui/library/wifi/wifi_page.hpp"
#include "ui/shell/shell_views.hpp"
#include "ui/textures/image_loader.hpp"
#include "ui/textures/texture_cache.hpp"
#include "ui/theme/theme_palette.hpp"
#include "ui/update/update_prompt.hpp"
#include "ui/widgets/popup_menu.hpp"

namespace tolvane::ui::library {

// At most this many cover textures stay after a frame, besides those used in it.
inline constexpr std::size_t kCoverTextureLimit = 200;

// Where the view takes its time, hands its cover loads, reads the grid and detects series;
// tests pass their own.
struct LibraryViewOptions {
  std::function<std::chrono::steady_clock::time_point()> monotonic_now =
      std::chrono::steady_clock::now;
  std::function<std::chrono::system_clock::time_point()> wall_now = std::chrono::system_clock::now;
  std::function<bool(textures::ImageLoadRequest)> send_cover_load =
      textures::send_image_load_request;
  GridQuery grid_query = build_grid_data;
  SeriesDetection detect_series = detect_library_series;
  // What the delete and remove confirmations start.
  ComicJob delete_comic = delete_library_comic;
  ComicJob remove_comic = remove_library_comic;
};

class LibraryView final : public shell::LibraryView {
 public:
  using MonotonicClock = std::chrono::steady_clock;
  using WallClock = std::chrono::system_clock;
  using Options = LibraryViewOptions;

  // On the Continue Reading page with nothing pending. `update_prompt` (none without update
  // hooks) is the settings page's; its owner outlives the view.
  explicit LibraryView(update::UpdatePrompt* update_prompt, Options options = {});

  // A comic card's menu choice, before the frame's `show`: "delete" and "remove" set their
  // pending id (clearing the other's), so that the frame shows the confirmation; "favorite" and
  // "recent" write the comic's row at once, a failure only logged; "split" starts the preview of
  // the comic's split on `runtime` (none: nothing starts), with the comic's name or an empty one
  // when it is gone. Every action closes the card menu, and all but "delete", "remove" and
  // "split" make the grid read the library again.
  void handle_card_action(const std::shared_ptr<core::state::AppState>& app_state,
                          std::string_view comic_id, std::string_view action,
                          const std::shared_ptr<platform::runtime::Runtime>& runtime,
                          shell::Frame& frame) override;
  // The same without the runner's frame; the GUI context is the current one and `repaint` asks
  // for a frame.
  void handle_card_action(const std::shared_ptr<core::state::AppState>& app_state,
                          std::string_view comic_id, std::string_view action,
                          const std::shared_ptr<platform::runtime::Runtime>& runtime = nullptr,
                          const std::function<void()>& repaint = {});
  [[nodiscard]] std::optional<std::string> show(
      shell::Frame& frame, const std::shared_ptr<core::state::AppState>& app_state,
      const std::shared_ptr<platform::runtime::Runtime>& runtime,
      const theme::ThemePalette& palette) override;

  // The same frame on an unpacked frame: `begin_frame`, `draw_window`, `end_frame`.
  [[nodiscard]] std::optional<std::string> show(
      LibraryFrame& frame, const std::shared_ptr<core::state::AppState>& app_state,
      const std::shared_ptr<platform::runtime::Runtime>& runtime,
      const theme::ThemePalette& palette);

  // The steps of a frame, in the order `show` runs them.
  // Covers uploaded since the last frame, and the results of the library's tasks and imports.
  void begin_frame(LibraryFrame& frame);
  // The window: the import of dropped files, the import and split notices, the drop overlay,
  // the background, sidebar and page card with the current page, and above it the confirmation
  // of a pending delete or remove and of a pending split; the comic opened.
  [[nodiscard]] std::optional<std::string> draw_window(
      LibraryFrame& frame, const std::shared_ptr<core::state::AppState>& app_state,
      const std::shared_ptr<platform::runtime::Runtime>& runtime,
      const theme::ThemePalette& palette);
  // After the window: the least recently used covers beyond the limit go.
  void end_frame(LibraryFrame& frame);

  // The page of `page` inside the page card; the comic the user opened there, if any.
  [[nodiscard]] std::optional<std::string> show_library_page(
      LibraryFrame& frame, const std::shared_ptr<core::state::AppState>& app_state,
      const std::shared_ptr<platform::runtime::Runtime>& runtime,
      const theme::ThemePalette& palette);
  // The comic grid of `section` (library/comics_page.cpp); the comic whose card was clicked.
  [[nodiscard]] std::optional<std::string> show_comics(
      LibraryFrame& frame, const std::shared_ptr<core::state::AppState>& app_state,
      const std::shared_ptr<platform::runtime::Runtime>& runtime,
      const theme::ThemePalette& palette, ComicSection section);

  // What choosing a sidebar entry does, also when it is the page shown: the page becomes
  // `chosen`, an open series closes, and the page's cached data (the statistics, the saved
  // passwords, the Wi-Fi page's folders) is dropped so that it loads again.
  void select_page(LibraryPage chosen);
  // A change to the library's rows since the last frame, by anyone, is a new
  // `refresh_generation`: the grid reads the library again. The other pages follow the
  // library's revision themselves.
  void follow_library(const core::state::AppState& app_state,
                      const std::function<void(std::chrono::steady_clock::duration)>& repaint_after);

  // A sender for a task's end message; each task sends once.
  [[nodiscard]] TaskDoneSender task_done_sender() const { return task_done_tx_; }
  [[nodiscard]] const SeriesDetection& series_detection() const { return options_.detect_series; }
  [[nodiscard]] MonotonicClock::time_point monotonic_now() const { return options_.monotonic_now(); }
  [[nodiscard]] WallClock::time_point wall_now() const { return options_.wall_now(); }
  [[nodiscard]] update::UpdatePrompt* update_prompt() const noexcept { return update_prompt_; }

  // The card covers.
  textures::TextureCache covers;
  // The comic grid's data, cover keys and scroll, kept between frames.
  ComicGrid comic_grid;
  LibraryPage page = LibraryPage::kContinueReading;
  // The series whose members the comic grid lists.
  std::optional<std::string> open_series;
  // A series auto-detection task runs; any task's end message clears it.
  bool series_detection_running = false;
  // The imports running, their outcomes and the notice.
  ImportState import_state;
  sources::SourcesPage sources_page;
  wifi::WifiTransferPage wifi_page;
  passwords::PasswordLibraryState password_library;
  settings::SettingsPageState settings_page;
  batch::BatchUpscalePage batch_page;
  stats::ReadingStatsPage reading_stats;
  // The split of a folder comic: its pending confirmation and its notice.
  split::SplitState split;
  // The popup menu a page's dropdown opened, kept alive between frames.
  std::optional<widgets::PopupMenu> open_menu;
  // The menu a comic card opened, kept alive until the next one or a card action.
  std::optional<widgets::PopupMenu> card_menu;
  // Why the last delete, remove or series detection failed, shown like the import notice.
  std::optional<std::string> task_notice;
  std::optional<MonotonicClock::time_point> task_notice_at;
  // The comic waiting for the delete or the remove confirmation; at most one is set.
  std::optional<std::string> pending_delete;
  std::optional<std::string> pending_remove;

 private:
  // The confirmation of the pending delete, then of the pending remove; a confirmed one starts
  // its task on `runtime` (in a view drawn without one the id is only taken).
  void show_confirmations(LibraryFrame& frame,
                          const std::shared_ptr<core::state::AppState>& app_state,
                          const std::shared_ptr<platform::runtime::Runtime>& runtime,
                          const theme::ThemePalette& palette);

  Options options_;
  using TaskDoneChannel = std::pair<platform::runtime::ChannelSender<TaskDone>,
                                    platform::runtime::ChannelReceiver<TaskDone>>;
  LibraryView(update::UpdatePrompt* update_prompt, Options options, TaskDoneChannel task_done);

  update::UpdatePrompt* update_prompt_;
  // The library revision `refresh_generation` last followed.
  RevisionFollower library_followed_{0};
  platform::runtime::ChannelSender<TaskDone> task_done_tx_;
  platform::runtime::ChannelReceiver<TaskDone> task_done_rx_;
};

}  // namespace tolvane::ui::library
