#pragma once

// The native window runner: GLFW 3.3 windows drawn by Dear ImGui 1.86 over OpenGL 3.3 core.
//
// One main window and any number of extra windows (the readers' own windows), each with its own
// GLFW window and ImGui context; the extra windows share the main window's GL objects, and all
// contexts share one font atlas; each pass of an extra window starts with the main context's style.
// Input reaches the context of the window it happened in.
//
// The loop sleeps in the event wait and draws a window only after input in it or a repaint
// request for it; a drawn window gets one more frame after input so that a press and release in
// one batch of events both reach ImGui, and frames at the monitor's pace while it moves or
// resizes under the held pointer (see `GlfwPlatformWindow::follows_pointer`). A pass that asks for
// its own window's next frame (an animation) gets it one monitor interval after it began, as a
// display's vertical sync would pace it: without one, software GL would draw it as often as it
// could. Every pass ends with
// the popup menus opened in its window (widgets/popup_menu.hpp), above what the pass drew. Sizes
// are given in points and multiplied by the primary monitor's content scale.
//
// Everything here runs on the thread that called `run_native` (the main thread), except
// `RepaintHandle`, which any thread may use.

#include <GLFW/glfw3.h>
#include <imgui.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ui/shell/platform_window.hpp"
#include "ui/theme/theme_palette.hpp"

namespace tolvane::ui::gl {
class GlTextureStore;
}
namespace tolvane::ui::textures {
class TextureContext;
}

namespace tolvane::ui::shell {

namespace internal {
class RepaintSchedule;
class Runner;
}  // namespace internal

// Names a window for repaint requests and `Frame::show_window`.
using WindowId = std::uint64_t;
inline constexpr WindowId kMainWindowId = 0;

struct SizePoints {
  float width = 0;
  float height = 0;
};

// A window icon: `width` × `height` RGBA pixels, rows top first.
struct IconImage {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgba;
};

struct WindowSettings {
  std::string title;
  SizePoints inner_size{800, 600};
  std::optional<SizePoints> min_inner_size;
  // Off: no system title bar or frame; the application draws its own.
  bool decorated = true;
  // Centred on the primary monitor's work area when first shown.
  bool centred = false;
  std::optional<IconImage> icon;
};

// What the runner knows of the look it draws with.
struct Visuals {
  // Whether the operating system's theme is dark; false while it reports none.
  bool dark_mode = false;
};

class RepaintHandle;

// Where the runner learns the operating system's theme.
class SystemThemeSource {
 public:
  virtual ~SystemThemeSource() = default;
  // Called once when the runner starts, with the handle that asks for a frame once the theme
  // changes.
  virtual void watch(const RepaintHandle& repaint) = 0;
  // The theme as last reported; none while none is. Called before every pass: must not block.
  [[nodiscard]] virtual std::optional<theme::SystemTheme> current() const = 0;
};

// Asks the runner for frames. Copyable; any thread. After the runner has ended every request is
// a no-op.
class RepaintHandle {
 public:
  explicit RepaintHandle(std::shared_ptr<internal::RepaintSchedule> schedule)
      : schedule_(std::move(schedule)) {}

  // A frame of the main window now.
  void request_repaint() const;
  // A frame of the main window once `delay` has passed (an earlier request stays earlier).
  void request_repaint_after(std::chrono::steady_clock::duration delay) const;
  // A frame of window `window` now.
  void request_repaint_of(WindowId window) const;
  // A frame of window `window` once `delay` has passed (an earlier request stays earlier).
  void request_repaint_of_after(WindowId window, std::chrono::steady_clock::duration delay) const;

 private:
  std::shared_ptr<internal::RepaintSchedule> schedule_;
};

// A key pressed, or repeated while held, in a window.
struct KeyDown {
  int key = GLFW_KEY_UNKNOWN;  // a GLFW_KEY_ code
  int mods = 0;                // GLFW_MOD_ flags
  bool repeat = false;
  friend bool operator==(const KeyDown&, const KeyDown&) = default;
};

class Frame;
using DrawWindow = std::function<void(Frame& frame)>;

// One pass of one window, between ImGui's NewFrame and Render with that window's context
// current.
class Frame {
 public:
  [[nodiscard]] WindowId window() const noexcept { return window_; }
  // The GLFW window being drawn.
  [[nodiscard]] GLFWwindow* native_handle() const noexcept { return native_; }
  // The facts and commands of the window being drawn.
  [[nodiscard]] PlatformWindow& platform_window() const noexcept { return platform_; }
  [[nodiscard]] ImGuiContext* gui() const noexcept { return gui_; }
  [[nodiscard]] const RepaintHandle& repaint() const noexcept { return repaint_; }
  // Passes completed for this window before this one.
  [[nodiscard]] std::uint64_t passes_completed() const noexcept { return passes_completed_; }
  // The operating system's theme at the start of this pass.
  [[nodiscard]] std::optional<theme::SystemTheme> system_theme() const noexcept {
    return system_theme_;
  }
  // An extra window: the user asked to close it since its last pass. The window stays until the
  // main window no longer shows it.
  [[nodiscard]] bool close_requested() const noexcept { return close_requested_; }
  // The keys pressed or repeated in this window since its last pass, in order.
  [[nodiscard]] std::span<const KeyDown> key_downs() const noexcept { return key_downs_; }
  // This pass's share of the wheel in points, 50 a notch handed out over about 0.1 s (at least
  // 10 in a pass while some is left); positive for the wheel turned away from the user.
  [[nodiscard]] float scroll_delta() const noexcept { return scroll_delta_; }
  // The files and folders dropped on this window since its last pass, as the system named them.
  [[nodiscard]] std::span<const std::filesystem::path> dropped_paths() const noexcept {
    return dropped_paths_;
  }
  // Files are being dragged over this window (the main window only; false elsewhere).
  [[nodiscard]] bool files_hovering() const noexcept { return files_hovering_; }
  // Makes textures for this window's frames (any window may draw them); repaints this window.
  [[nodiscard]] textures::TextureContext& textures() const noexcept { return textures_; }
  // Every window's textures, with the counts of the deferred release.
  [[nodiscard]] const gl::GlTextureStore& texture_store() const noexcept { return store_; }

  // In a pass of the main window: shows extra window `id` for this pass. `draw` runs whenever
  // that window paints, until a main pass no longer shows it, which closes it. A new window
  // opens with `settings`; a shown one only takes a changed title. Ignored in other windows.
  void show_window(WindowId id, WindowSettings settings, DrawWindow draw);
  // In a pass of the main window: while passes keep asking, one hidden window with these
  // settings is made ahead whenever the loop is idle and no extra window is open, and the next
  // new window that `show_window` opens with the same frame (decorated or not) is that one,
  // placed, titled and shown without the wait of making a window and its GL context. A pass
  // that does not ask lets it go. Ignored in other windows.
  void prepare_window(WindowSettings settings);
  // In a pass of the main window: brings extra window `id` to the front with the input focus
  // once this pass's windows are open (one this pass opens included), or the main window itself
  // once those it no longer shows are closed. Ignored in other windows and for an extra window
  // this pass does not show.
  void focus_window(WindowId id);

 private:
  friend class internal::Runner;
  Frame(internal::Runner& runner, WindowId window, GLFWwindow* native, PlatformWindow& platform,
        ImGuiContext* gui, RepaintHandle repaint, std::uint64_t passes_completed, bool close_requested,
        std::optional<theme::SystemTheme> system_theme, std::span<const KeyDown> key_downs,
        float scroll_delta, std::span<const std::filesystem::path> dropped_paths,
        bool files_hovering, textures::TextureContext& textures, const gl::GlTextureStore& store)
      : runner_(runner),
        window_(window),
        native_(native),
        platform_(platform),
        gui_(gui),
        repaint_(std::move(repaint)),
        passes_completed_(passes_completed),
        close_requested_(close_requested),
        system_theme_(system_theme),
        key_downs_(key_downs),
        scroll_delta_(scroll_delta),
        dropped_paths_(dropped_paths),
        files_hovering_(files_hovering),
        textures_(textures),
        store_(store) {}

  internal::Runner& runner_;
  WindowId window_;
  GLFWwindow* native_;
  PlatformWindow& platform_;
  ImGuiContext* gui_;
  RepaintHandle repaint_;
  std::uint64_t passes_completed_;
  bool close_requested_;
  std::optional<theme::SystemTheme> system_theme_;
  std::span<const KeyDown> key_downs_;
  float scroll_delta_;
  std::span<const std::filesystem::path> dropped_paths_;
  bool files_hovering_;
  textures::TextureContext& textures_;
  const gl::GlTextureStore& store_;
};

// What the runner drives: `update` once per pass of the main window, `clear_color` before each
// pass of any window (red, green, blue, alpha in 0 to 1).
class RunnerApp {
 public:
  virtual ~RunnerApp() = default;
  virtual void update(Frame& frame) = 0;
  [[nodiscard]] virtual std::array<float, 4> clear_color(const Visuals& visuals) const = 0;
};

// Given to the creator once the main window and its GUI context exist.
struct CreationContext {
  ImGuiContext* gui;
  RepaintHandle repaint;
  // The main window's texture context (see `Frame::textures`).
  textures::TextureContext& textures;
};

using AppCreator = std::function<std::unique_ptr<RunnerApp>(CreationContext& context)>;

struct RunnerOptions {
  // The X11 class of every window (what desktops group windows and find launchers by).
  std::string application_id;
  WindowSettings main_window;
  // None: no theme is ever reported.
  std::shared_ptr<SystemThemeSource> system_theme;
};

// Opens the main window, calls `create_app` once and runs the loop until the main window is
// closed; every window is gone when it returns. Fails with GLFW's text when GLFW cannot start
// (no display) or a window or its OpenGL 3.3 context cannot be made. Main thread only; one run
// at a time.
[[nodiscard]] std::expected<void, std::string> run_native(const RunnerOptions& options,
                                                          const AppCreator& create_app);

}  // namespace tolvane::ui::shell
