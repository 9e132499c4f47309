#pragma once

// What the frame loop needs of the library window and of the readers: the contracts their
// views implement, and how the shell makes them. The views live in their own subsystems; the
// shell only drives them, once per frame of the main window.
//
// Main thread only, like the frame loop.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/state/app_state.hpp"
#include "platform/runtime/runtime.hpp"
#include "ui/passwords/password_prompt.hpp"
#include "ui/shell/window_runner.hpp"
#include "ui/theme/theme_palette.hpp"
#include "ui/update/update_prompt.hpp"

namespace tolvane::ui::shell {

// The library window's state.
class LibraryView {
 public:
  virtual ~LibraryView() = default;

  // The comic grid runs its query again whenever this differs from the value its cached result
  // was made with; the frame loop adds one whenever readers are removed. 0 at creation.
  std::uint64_t refresh_generation = 0;

  // A comic card's menu choice: "favorite", "recent", "split", "delete" or "remove"; any other
  // action only closes the card menu and reads the library again. `frame` is the main window's.
  virtual void handle_card_action(const std::shared_ptr<core::state::AppState>& app_state,
                                  std::string_view comic_id, std::string_view action,
                                  const std::shared_ptr<platform::runtime::Runtime>& runtime,
                                  Frame& frame) = 0;
  // Draws the whole library window into the main window's frame and runs its per-frame work;
  // the comic the user chose to open in this frame, if any.
  [[nodiscard]] virtual std::optional<std::string> show(
      Frame& frame, const std::shared_ptr<core::state::AppState>& app_state,
      const std::shared_ptr<platform::runtime::Runtime>& runtime,
      const theme::ThemePalette& palette) = 0;
};

// A reader's own window: its id (`reader_window_id`) and how it opens.
struct ReaderWindow {
  WindowId id = kMainWindowId;
  WindowSettings settings;
};

// The id of the own window of the reader of `comic_id`, hashed from "tolvane-reader" and the
// comic id; never the main window's.
[[nodiscard]] WindowId reader_window_id(std::string_view comic_id);

// One open comic.
class ReaderView {
 public:
  using Clock = std::chrono::steady_clock;

  virtual ~ReaderView() = default;

  [[nodiscard]] virtual const std::string& comic_id() const = 0;
  [[nodiscard]] virtual bool embedded() const = 0;
  // Whether the reader is drawn inside the main window.
  virtual void set_embedded(bool embedded) = 0;
  // Whether its window had the input focus when last drawn.
  [[nodiscard]] virtual bool had_focus() const = 0;
  // How long its most recent drawing took.
  [[nodiscard]] virtual std::chrono::nanoseconds render_time() const = 0;
  // The password prompt pending in the reader; the frame loop fills it, the reader shows it.
  [[nodiscard]] virtual std::optional<passwords::PasswordPromptState>& password_prompt() = 0;

  // Once per main-window frame, with the main window's frame: drains the reader's events and
  // asks for a repaint of its window when any arrived. False once it was asked to close; its
  // closing steps have then run.
  [[nodiscard]] virtual bool update(Frame& main_frame) = 0;
  // Draws the whole reader into `frame`: the main window's when embedded, else its own.
  virtual void render(Frame& frame, const theme::ThemePalette& palette) = 0;
  // A page-menu choice: "save", "bookmark" or "cover"; other actions do nothing.
  virtual void handle_page_menu_action(std::string_view action) = 0;
  // Its own window's id and settings (the title follows the comic's).
  [[nodiscard]] virtual ReaderWindow window() const = 0;

  // Runs the closing steps of a close request once: the reading time and the last progress save
  // on this thread (so that the library shows the saved page), then closing the comic in the
  // background. Later calls, and calls after `update` reported it closed, do nothing. Called
  // before the frame loop removes a reader for any reason.
  virtual void close() = 0;
  // Waits until the closing steps have finished or `deadline` passed; whether they finished.
  [[nodiscard]] virtual bool wait_closed(Clock::time_point deadline) = 0;
};

// What the shell makes the views with. Empty callables: the part is not there (no library view,
// no reader can be opened, the library's password prompt is not drawn).
struct ShellViews {
  // The library view; it keeps the update prompt (none without update hooks), which the App
  // owns and outlives it.
  std::function<std::unique_ptr<LibraryView>(update::UpdatePrompt* update_prompt)> make_library;
  // A reader for the comic, not embedded, loading in the background; it does not fail.
  std::function<std::unique_ptr<ReaderView>(
      const std::shared_ptr<core::state::AppState>& app_state,
      const std::shared_ptr<platform::runtime::Runtime>& runtime, const std::string& comic_id,
      Frame& frame)>
      open_reader;
  // Draws the modal password dialog for the prompt's request; true once the prompt is finished
  // (answered or cancelled).
  std::function<bool(passwords::PasswordPromptState& prompt, Frame& frame,
                     const theme::ThemePalette& palette)>
      archive_password_prompt;
  // How a reader's own window opens, its title aside. While readers open in windows of their
  // own, one such window is made ahead, so that a comic opened does not wait for its window;
  // none: nothing is made ahead.
  std::optional<WindowSettings> reader_window;
};

}  // namespace tolvane::ui::shell
