#pragma once

// The runner's `PlatformWindow` over one GLFW window, and the pointer shapes the runner sets
// from each frame's ImGui cursor. Main thread only.

#include <GLFW/glfw3.h>
#include <imgui.h>

#include <array>
#include <functional>
#include <optional>

#include "ui/shell/platform_window.hpp"

namespace tolvane::ui::shell::internal {

// One GLFW cursor per ImGui cursor. GLFW 3.3 has no diagonal resize shapes: those two are made
// from images of our own. Made after glfwInit, destroyed before glfwTerminate.
class GlfwCursors {
 public:
  GlfwCursors();
  ~GlfwCursors();
  GlfwCursors(const GlfwCursors&) = delete;
  GlfwCursors& operator=(const GlfwCursors&) = delete;

  // The shape for `cursor`; null (the default arrow) for the arrow and for unknown values.
  [[nodiscard]] GLFWcursor* shape(ImGuiMouseCursor cursor) const;

 private:
  std::array<GLFWcursor*, ImGuiMouseCursor_COUNT> shapes_{};
};

class GlfwPlatformWindow final : public PlatformWindow {
 public:
  // `request_close` does what the system close button of this window does.
  GlfwPlatformWindow(GLFWwindow* glfw, std::function<void()> request_close)
      : glfw_(glfw), request_close_(std::move(request_close)) {}

  // At the start of each pass: samples the pointer on the screen while the primary button is
  // held (the X server is asked only then), for `pointer_motion`.
  void begin_pass();
  // After the frame: shows the pointer shape the frame asked for, and sends the frame's move and
  // size commands, both at once when both were given (so that no one sees the window moved but
  // not yet resized while an edge is dragged).
  void end_pass(const GlfwCursors& cursors, ImGuiMouseCursor cursor);

  [[nodiscard]] std::optional<ScreenRect> outer_rect() const override;
  [[nodiscard]] std::optional<ScreenRect> inner_rect() const override;
  [[nodiscard]] std::optional<bool> maximized() const override;
  [[nodiscard]] bool focused() const override;
  [[nodiscard]] ScreenPoint pointer_motion() const override { return motion_; }
  [[nodiscard]] float pixels_per_point() const override;

  void set_outer_position(ScreenPoint position) override;
  void set_inner_size(float width, float height) override;
  void set_maximized(bool maximized) override;
  void minimize() override;
  void close() override;
  void focus() override;

 private:
  [[nodiscard]] ScreenPoint pointer_on_screen() const;

  GLFWwindow* glfw_;
  std::function<void()> request_close_;
  std::optional<ScreenPoint> last_pointer_;
  ScreenPoint motion_;
  std::optional<ImGuiMouseCursor> applied_cursor_;
  std::optional<ScreenPoint> pending_position_;
  std::optional<ScreenPoint> pending_size_;
};

}  // namespace tolvane::ui::shell::internal
