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

  // From the window's input callbacks, in the order GLFW reports them: where the pointer was
  // reported in the window (none once it has left).
  void pointer_reported(std::optional<ImVec2> position) { reported_ = position; }
  [[nodiscard]] std::optional<ImVec2> reported() const noexcept { return reported_; }
  // Before a pass, as the runner hands it a primary button press or release: where the pointer
  // was reported when it happened.
  void primary_pressed(std::optional<ImVec2> at) { pressed_at_ = at; }
  void primary_released(std::optional<ImVec2> at) { released_at_ = at; }

  // At the start of each pass, with whether the pass sees the primary button `held`: samples
  // the pointer on the screen while it is held (the X server is asked only then), and once more
  // in the pass that sees it released, for `pointer_motion`. After a press, the motion is counted
  // from where the press happened. Where the GUI must see the pointer in this pass (returned;
  // none otherwise): where the press happened in the pass of a press, where the release happened
  // in the pass that sees the button up. The pointer may have moved on since, off what was
  // pressed or released on.
  [[nodiscard]] std::optional<ImVec2> begin_pass(bool held);
  // After the frame: shows the pointer shape the frame asked for, and sends the frame's move and
  // size commands, both at once when both were given (so that no one sees the window moved but
  // not yet resized while an edge is dragged).
  void end_pass(const GlfwCursors& cursors, ImGuiMouseCursor cursor);
  // Whether the window needs frames without input: it has moved or resized under the held
  // pointer, and GLFW reports no pointer motion whose position in the window repeats, which is
  // how a window that follows the pointer sees most of it.
  [[nodiscard]] bool follows_pointer() const noexcept { return moved_under_pointer_; }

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
  std::optional<ImVec2> reported_;
  std::optional<ImVec2> pressed_at_;
  std::optional<ImVec2> released_at_;
  // Where the pointer was on the screen at the last pass that saw the button held.
  std::optional<ScreenPoint> last_pointer_;
  ScreenPoint motion_;
  bool moved_under_pointer_ = false;
  std::optional<ImGuiMouseCursor> applied_cursor_;
  std::optional<ScreenPoint> pending_position_;
  std::optional<ScreenPoint> pending_size_;
};

}  // namespace tolvane::ui::shell::internal
