#pragma once

// Test support (GUI tests only): a page or dialog in the program's real main window under Xvfb,
// driven by a script as a person at the mouse and keyboard would drive it.
//
// What a host is:
// - The window runner on the test's main thread with the program's `App` (`create_app`) over a
//   real `AppState` of a user of its own (`core::testing::AppStateTestHome`: temporary HOME and
//   XDG folders, a real library file, the master key in a private file, scripted file dialogs),
//   a runtime of its own and the options' update hooks. The frame loop, fonts, palette, popup
//   menus and dropdown queue are the program's.
// - By default the library view is a `PageHostView`: a full-window ImGui window "page" without
//   background (the main window's clear colour, the palette's `background`, shows through), a
//   `WidgetScope` of its own open, and the test's `DrawPage` called in it every frame. Options may
//   give the real library view or a reader opener instead (`PageHostOptions::views`).
// - Every main-window frame records the widgets it drew (widgets/item_log.hpp); the host keeps the
//   last whole frame's log, popup menus included, for the script to click through.
// - Every SQLite connection the process opens counts its statements
//   (persistence/testing/statement_counter.hpp).
//
// How a test uses it:
//
//   PageHost host([&](shell::Frame&, const auto& app_state, const auto& runtime,
//                     const theme::ThemePalette& palette) {
//     if (widgets::action_button("Save", widgets::ButtonVariant::kPrimary, palette).clicked)
//     ++saves;
//   });
//   ASSERT_TRUE(host.run([&] {
//     ASSERT_TRUE(host.click(widgets::ItemKind::kActionButton, "Save"));
//     ASSERT_TRUE(host.wait_idle());
//     EXPECT_EQ(host.on_ui([&] { return saves; }), 1);
//   }));
//
// Threads: the constructor, `run` and the destructor on the test's main thread (GLFW's rule);
// the draw function and `on_ui` functions on that thread too, inside frames; every other member
// on the script's thread, during `run`, except `app_state`, `runtime`, `home` and
// `database_path`, which any thread may call at any time. One host runs at a time; hosts one
// after another in one process each start from fresh state (a new HOME, library file, runtime,
// window and GUI context). The test process needs its Xvfb (`xvfb_display.hpp`) and the label
// `gui`.
//
// Coordinates are window pixels (ImGui's coordinates of the main window). Waits give up when
// nothing they wait for happened for `kPageHostWait`, and at once once the window has closed. Input
// goes through XTest to the X server, so it reaches GLFW, ImGui and the widgets as a user's would:
// a click is pressed, held while frames run and released; a key is pressed and released with
// frames between; text is typed a key per character. After input, `wait_idle` (or
// `wait_frames(3)`) lets the frames that take it be drawn before the script looks.

#include <imgui.h>
#include <imgui_internal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/state/app_state.hpp"
#include "core/testing/app_state_test_home.hpp"
#include "platform/dialogs/file_dialogs.hpp"
#include "platform/runtime/runtime.hpp"
#include "ui/shell/app.hpp"
#include "ui/shell/shell_views.hpp"
#include "ui/shell/window_runner.hpp"
#include "ui/testing/x11_probe.hpp"
#include "ui/theme/theme_palette.hpp"
#include "ui/update/update_hooks.hpp"
#include "ui/widgets/item_log.hpp"
#include "ui/widgets/widget_scope.hpp"

namespace tolvane::ui::testing {

inline constexpr std::chrono::seconds kPageHostWait{20};
// How long without a frame counts as idle.
inline constexpr std::chrono::milliseconds kIdleTime{100};
// The frames `PageHost::settle` lets run while something animates.
inline constexpr std::uint64_t kSettleFrames{10};

// The test's page: called every frame inside the window "page" with the main window's frame,
// the container, the runtime and the palette the frame loop chose.
using DrawPage =
    std::function<void(shell::Frame& frame, const std::shared_ptr<core::state::AppState>& app_state,
                       const std::shared_ptr<platform::runtime::Runtime>& runtime,
                       const theme::ThemePalette& palette)>;

// The default library view: the test's page in a full-window ImGui window. UI thread only.
class PageHostView final : public shell::LibraryView {
 public:
  explicit PageHostView(DrawPage draw) : draw_(std::move(draw)) {}

  // Recorded, in order; nothing else happens.
  void handle_card_action(const std::shared_ptr<core::state::AppState>& app_state,
                          std::string_view comic_id, std::string_view action,
                          const std::shared_ptr<platform::runtime::Runtime>& runtime,
                          shell::Frame& frame) override;
  // Draws the page; returns the comic `choose_comic` named since the last frame.
  [[nodiscard]] std::optional<std::string> show(
      shell::Frame& frame, const std::shared_ptr<core::state::AppState>& app_state,
      const std::shared_ptr<platform::runtime::Runtime>& runtime,
      const theme::ThemePalette& palette) override;

  // The frame loop opens `comic_id` in the next frame, as a click on its card would.
  void choose_comic(std::string comic_id) { chosen_ = std::move(comic_id); }
  [[nodiscard]] const std::vector<std::pair<std::string, std::string>>& card_actions() const {
    return card_actions_;
  }

 private:
  DrawPage draw_;
  std::optional<widgets::WidgetResources> resources_;
  std::optional<std::string> chosen_;
  std::vector<std::pair<std::string, std::string>> card_actions_;
};

struct PageHostOptions {
  // The main window's inner size, points; otherwise it is the program's main window.
  shell::SizePoints window_size{900, 600};
  // Changes to the settings the container starts with: the defaults under the host's HOME, with
  // the theme "dark" and the language "en". The host applies the language as start-up does.
  std::function<void(persistence::settings::Settings&)> settings;
  // What the operating system reports as its theme; none: nothing.
  std::optional<theme::SystemTheme> system_theme;
  // Changes to the registry of the real providers that the container reads through (a provider
  // of the test's own in place of one).
  std::function<void(domain::vfs::VfsRegistry&)> providers;
  std::optional<update::UpdateHooks> update_hooks;
  // How the Wi-Fi transfer service finds its address; none: on 127.0.0.1.
  core::services::LocalAddressProbe local_address_probe;
  // The pickers the container opens (the program's GTK ones); none: the home's scripted pickers.
  std::shared_ptr<platform::dialogs::FileDialogs> file_dialogs;
  // The views. An empty `make_library` gives the `PageHostView` of the host's draw function;
  // give one (the real library view) to replace it.
  shell::ShellViews views;
};

enum class Key : std::uint8_t {
  kEscape,
  kTab,
  kReturn,
  kSpace,
  kLeft,
  kRight,
  kUp,
  kDown,
  kPageUp,
  kPageDown,
  kHome,
  kEnd,
  kBackspace,
  kMenu,
  kF10,
};

class PageHost {
 public:
  // Builds the user, the container and the runtime; throws std::runtime_error when one cannot be
  // built. `draw` may be empty when the options give a library view.
  explicit PageHost(DrawPage draw, PageHostOptions options = {});
  ~PageHost();
  PageHost(const PageHost&) = delete;
  PageHost& operator=(const PageHost&) = delete;

  [[nodiscard]] const std::shared_ptr<core::state::AppState>& app_state() const {
    return app_state_;
  }
  [[nodiscard]] const std::shared_ptr<platform::runtime::Runtime>& runtime() const {
    return runtime_;
  }
  [[nodiscard]] const core::testing::AppStateTestHome& home() const { return *home_; }
  // The library file the container opened.
  [[nodiscard]] const std::filesystem::path& database_path() const { return database_path_; }

  // Opens the window and runs it until `script` has returned (then the window closes) or the
  // window was closed; the runner's result. The script starts once the window is shown, its first
  // frames drawn with the fonts built, and it has the input focus. A failure escaping the script
  // (an exception, a wait that timed out) is reported as a test failure. Once per host.
  [[nodiscard]] std::expected<void, std::string> run(const std::function<void()>& script);

  // --- The script's thread, during `run`.

  // The pointer to `at`. A click as a hand makes it: the pointer there, a frame, the primary
  // button pressed, held about 100 ms (`kHandHold`) while frames run, released; the release
  // taken in. `held_click` holds for `held` instead and moves the pointer by `moved` halfway
  // through, releasing it there. Two held clicks close enough for ImGui's double click; the
  // secondary button's click, held the same way; a press at `from`, moves in steps with frames
  // between them, and the release at `to`.
  void move_to(ImVec2 at);
  void click(ImVec2 at);
  void held_click(ImVec2 at, std::chrono::milliseconds held, ImVec2 moved = {0, 0});
  void double_click(ImVec2 at);
  void secondary_click(ImVec2 at);
  void drag(ImVec2 from, ImVec2 to);
  // Press and release in one batch of events, as a touchpad tap sends them, with no frame
  // between: only for a test of that case, which says so.
  void instant_click(ImVec2 at);
  // The primary button down where the pointer is, taken in; and up again: for a look at what a
  // held press shows.
  void press_primary();
  void release_primary();
  // Clicks the centre of the `nth` item of `kind` with `text` in the last frame's log; false
  // (and a test failure listing what the log holds) when it has none.
  bool click(widgets::ItemKind kind, std::string_view text, std::size_t nth = 0);

  // Presses the key, lets two frames after the program took it in see it held, and releases it.
  void key(Key key);
  // The same with Shift held from before the press until after the release.
  void shift_key(Key key);
  // Presses Tab, a key at a time, until the last frame's log shows the keyboard focus where
  // `reached` says; false (and a test failure) when `limit` presses did not bring it there.
  bool tab_until(const std::function<bool(const widgets::ItemLog&)>& reached, int limit = 40);
  // Presses the key, holds it for `held` (the X server repeats it meanwhile), and releases it.
  void hold_key(Key key, std::chrono::milliseconds held);
  // Turns the wheel by `notches` where the pointer is, one notch after another without a pause:
  // positive away from the user (X button 4), negative towards (button 5).
  void wheel(int notches);
  // Types UTF-8 `text` into the focused widget, each character as a key press and release, the
  // ones the keymap lacks on a spare key bound to them; false (and a test failure) when a
  // character has no key.
  bool type(std::string_view text);

  // Until `frames` more frames of the main window have ended (asking for them); false when no
  // frame came for `kPageHostWait`. The first may have begun before the call.
  bool wait_frames(int frames);
  // Until a frame has ended after the call and none followed for `kIdleTime`; false on timeout.
  bool wait_idle();
  // Lets the frames that follow an input be drawn: until the window is idle or, while something
  // animates (a spinner never lets it be idle), for `kSettleFrames` frames; false on timeout.
  bool settle();
  // Until `condition` (called on this thread, say over `log()` or `on_ui`) holds, asking for
  // frames meanwhile; false when it did not within `kPageHostWait`. For pages that wait on
  // background work.
  bool wait_until(const std::function<bool()>& condition) { return wait_for(condition, true); }

  // Runs `function` on the UI thread at the start of the next frame, before the frame loop draws,
  // and returns its result (or throws its exception); throws std::runtime_error when the window
  // closed or no frame came.
  template <typename Function>
  std::invoke_result_t<Function> on_ui(Function&& function) {
    using Result = std::invoke_result_t<Function>;
    if constexpr (std::is_void_v<Result>) {
      run_on_ui(std::function<void()>(std::forward<Function>(function)));
    } else {
      std::optional<Result> result;
      run_on_ui([&] { result.emplace(function()); });
      return std::move(*result);
    }
  }

  // The last whole frame's log.
  [[nodiscard]] widgets::ItemLog log() const;
  // The `nth` item of `kind` with `text` in the last frame's log.
  [[nodiscard]] std::optional<widgets::LoggedItem> find(widgets::ItemKind kind,
                                                        std::string_view text,
                                                        std::size_t nth = 0) const;
  // Frames of the main window ended so far.
  [[nodiscard]] std::uint64_t frames() const;

  // The colour on the screen at a window pixel, 0xRRGGBB.
  [[nodiscard]] std::uint32_t pixel(ImVec2 at) const;
  // The colours of the window pixels of `area` (whole pixels, rounded out), row by row.
  [[nodiscard]] std::vector<std::uint32_t> pixels(const ImRect& area) const;
  // Whether that pixel is within `tolerance` of `expected` in each of red, green and blue.
  [[nodiscard]] ::testing::AssertionResult pixel_near(ImVec2 at, theme::Color32 expected,
                                                      int tolerance = 2) const;
  // The window's X id, and where a window pixel lies on the screen: for input made by other
  // X clients (a drag of files).
  [[nodiscard]] Window x_window() const { return window_; }
  [[nodiscard]] std::pair<int, int> screen_point(ImVec2 at) const { return on_screen(at); }
  // Where a screen pixel lies in window pixels: for a point of another window (a reader's own),
  // which the input above then reaches there.
  [[nodiscard]] ImVec2 window_point(std::pair<int, int> screen) const {
    const auto [x, y] = on_screen({0, 0});
    return {static_cast<float>(screen.first - x), static_cast<float>(screen.second - y)};
  }
  // Writes the window as screenshots/<name>.png under the working folder; whether it was written.
  bool screenshot(std::string_view name) const;

  // --- The UI thread (inside `on_ui` and the draw function).

  [[nodiscard]] shell::App& app() const { return *app_; }
  // None when the options gave another library view.
  [[nodiscard]] PageHostView* page_view() const;

 private:
  struct HostApp;
  using Clock = std::chrono::steady_clock;

  void run_on_ui(std::function<void()> function);
  void run_ui_tasks();
  void frame_begun();
  void frame_ended();
  bool wait_for(const std::function<bool()>& condition, bool ask_for_frames);
  [[nodiscard]] WindowGeometry window_geometry() const;
  [[nodiscard]] std::pair<int, int> on_screen(ImVec2 at) const;
  void button(unsigned button, bool down) const;
  // Button `which` pressed where the pointer is, held for `held` while frames run (the pointer moved by
  // `moved` halfway), released and taken in.
  void hold_button(unsigned which, std::chrono::milliseconds held, ImVec2 from = {0, 0},
                   ImVec2 moved = {0, 0});
  // The key down; false (and a test failure) when the keyboard has none.
  bool press(Key key) const;
  // Brings the input sent so far into the program's own queue.
  void take_input_in();
  void run_script(const std::function<void()>& script);

  PageHostOptions options_;
  DrawPage draw_;
  std::unique_ptr<core::testing::AppStateTestHome> home_;
  std::filesystem::path database_path_;
  std::shared_ptr<core::state::AppState> app_state_;
  std::shared_ptr<platform::runtime::Runtime> runtime_;

  // Set while the runner runs.
  shell::App* app_ = nullptr;
  std::optional<shell::RepaintHandle> repaint_;
  std::atomic<bool> script_done_{false};
  std::atomic<bool> ended_{false};
  bool ran_ = false;

  // The frames' logs: the one being written (UI thread) and the last whole one.
  widgets::ItemLog collecting_;
  widgets::ItemLog* covered_log_ = nullptr;
  mutable std::mutex frames_mutex_;
  std::condition_variable frame_ended_;
  widgets::ItemLog last_log_;
  std::uint64_t frames_ = 0;
  Clock::time_point last_frame_end_;

  std::mutex tasks_mutex_;
  std::deque<std::packaged_task<void()>> tasks_;

  // The script thread's connection to the X server and the window it drives.
  std::optional<XProbe> probe_;
  Window window_ = 0;
};

}  // namespace tolvane::ui::testing
