#pragma once

// `PlatformWindow`: the facts and commands of one native window, as the window chrome, the
// reader frame and the frame loop use them. The runner gives each window's frames the window's
// own (`Frame::platform_window`); tests drive the same code with `testing::FakePlatformWindow`.
//
// Coordinates are the GUI context's units (GLFW's screen coordinates), x to the right, y down;
// positions are on the screen. UI thread only. Commands are requests to the window system: a
// window manager may refuse or delay them, and facts read later may not show them yet.

#include <optional>

namespace tolvane::ui::shell {

struct ScreenPoint {
  float x = 0;
  float y = 0;
  bool operator==(const ScreenPoint&) const = default;
};

// (x0, y0)-(x1, y1).
struct ScreenRect {
  float x0 = 0;
  float y0 = 0;
  float x1 = 0;
  float y1 = 0;
  [[nodiscard]] float width() const noexcept { return x1 - x0; }
  [[nodiscard]] float height() const noexcept { return y1 - y0; }
  bool operator==(const ScreenRect&) const = default;
};

class PlatformWindow {
 public:
  virtual ~PlatformWindow() = default;

  // The window with its frame (its top-left corner is the window position); none when the
  // platform does not report it.
  [[nodiscard]] virtual std::optional<ScreenRect> outer_rect() const = 0;
  // The client area (its size is the window size); none when not reported.
  [[nodiscard]] virtual std::optional<ScreenRect> inner_rect() const = 0;
  // None when the platform does not say (taken as not maximised).
  [[nodiscard]] virtual std::optional<bool> maximized() const = 0;
  [[nodiscard]] virtual bool focused() const = 0;
  // How far the pointer moved on the screen since this window's previous frame, while the
  // primary button is held, counted from where it was pressed; in the frame that sees it
  // released, the rest up to there; (0, 0) otherwise. Screen motion, not window-relative: a
  // window moved under the pointer does not feed its own move back.
  [[nodiscard]] virtual ScreenPoint pointer_motion() const = 0;
  // Pixels of the window per unit of the GUI context.
  [[nodiscard]] virtual float pixels_per_point() const = 0;

  virtual void set_outer_position(ScreenPoint position) = 0;
  virtual void set_inner_size(float width, float height) = 0;
  virtual void set_maximized(bool maximized) = 0;
  virtual void minimize() = 0;
  // Asks the window to close, as its system close button would: the main window ends the run;
  // an extra window reports `Frame::close_requested` in its next frame.
  virtual void close() = 0;
  // Shows the window and brings it to the front with the input focus.
  virtual void focus() = 0;
};

}  // namespace tolvane::ui::shell
