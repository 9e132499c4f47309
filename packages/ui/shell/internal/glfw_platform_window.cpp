/*
 * Connects one GLFW window to the GUI's passes: cursor shapes, geometry, and moves and resizes
 * held back until a pass ends. `begin_pass` measures the pointer's motion in screen coordinates,
 * so a window moving under a held pointer does not distort it. The position and size setters only
 * record a request, the later one replacing the earlier, and `end_pass` applies what is pending.
 * Until then the rectangles still report the window's present geometry.
 */
#include "ui/shell/internal/glfw_platform_window.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>

// Last: Xlib's macros (None, Status, ...) must not reach other headers.
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>

namespace tolvane::ui::shell::internal {
namespace {

constexpr int kCursorSide = 17;

// A double-headed diagonal arrow, black on a white outline: from the top-left to the
// bottom-right corner, or mirrored for the other diagonal.
GLFWcursor* make_diagonal_cursor(bool north_west) {
  constexpr int n = kCursorSide;
  std::vector<int> ink(n * n, 0);  // 2 black, 1 white outline
  // With a side of 17, the shaft is the diagonal and its two neighbours for x from 2 to 14. The
  // heads are the corner triangles x + y <= 8 and x + y >= 24, which leave the outermost row and
  // column free for the outline.
  const auto black = [&](int x, int y) {
    const int d = std::abs(x - y);
    const bool shaft = d <= 1 && x >= 2 && x <= n - 3;
    const bool head_a = x + y <= 8 && x >= 1 && y >= 1;
    const bool head_b = x + y >= 2 * (n - 1) - 8 && x <= n - 2 && y <= n - 2;
    return shaft || head_a || head_b;
  };
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      if (black(x, y)) ink[y * n + x] = 2;
    }
  }
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      // Only neighbours with the value 2 count below, so freshly set outline pixels do not spread
      // and the outline stays one pixel wide.
      if (ink[y * n + x] != 0) continue;
      for (int dy = -1; dy <= 1 && ink[y * n + x] == 0; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          const int nx = x + dx;
          const int ny = y + dy;
          if (nx >= 0 && ny >= 0 && nx < n && ny < n && ink[ny * n + nx] == 2) {
            ink[y * n + x] = 1;
            break;
          }
        }
      }
    }
  }
  std::vector<unsigned char> rgba(static_cast<std::size_t>(n * n * 4), 0);
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      // The mirrored arrow reads the columns backwards: x = 0 takes column 16.
      const int source = north_west ? ink[y * n + x] : ink[y * n + (n - 1 - x)];
      unsigned char* pixel = &rgba[static_cast<std::size_t>((y * n + x) * 4)];
      if (source == 0) continue;
      const unsigned char value = source == 2 ? 0 : 255;
      pixel[0] = pixel[1] = pixel[2] = value;
      pixel[3] = 255;
    }
  }
  // GLFW copies the pixels, so `rgba` may go when the function returns. The hot spot is the centre
  // pixel, (8, 8).
  GLFWimage image{n, n, rgba.data()};
  return glfwCreateCursor(&image, n / 2, n / 2);
}

}  // namespace

GlfwCursors::GlfwCursors() {
  shapes_[ImGuiMouseCursor_TextInput] = glfwCreateStandardCursor(GLFW_IBEAM_CURSOR);
  shapes_[ImGuiMouseCursor_ResizeNS] = glfwCreateStandardCursor(GLFW_VRESIZE_CURSOR);
  shapes_[ImGuiMouseCursor_ResizeEW] = glfwCreateStandardCursor(GLFW_HRESIZE_CURSOR);
  shapes_[ImGuiMouseCursor_Hand] = glfwCreateStandardCursor(GLFW_HAND_CURSOR);
  shapes_[ImGuiMouseCursor_ResizeAll] = glfwCreateStandardCursor(GLFW_CROSSHAIR_CURSOR);
  shapes_[ImGuiMouseCursor_ResizeNWSE] = make_diagonal_cursor(true);
  shapes_[ImGuiMouseCursor_ResizeNESW] = make_diagonal_cursor(false);
}

GlfwCursors::~GlfwCursors() {
  for (GLFWcursor* shape : shapes_) {
    if (shape != nullptr) glfwDestroyCursor(shape);
  }
}

// Null makes `glfwSetCursor` show the default arrow; ImGui's "none" cursor, -1, ends up there too.
GLFWcursor* GlfwCursors::shape(ImGuiMouseCursor cursor) const {
  if (cursor < 0 || cursor >= ImGuiMouseCursor_COUNT) return nullptr;
  return shapes_[static_cast<std::size_t>(cursor)];
}

ScreenPoint GlfwPlatformWindow::pointer_on_screen() const {
  int x = 0;
  int y = 0;
  glfwGetWindowPos(glfw_, &x, &y);
  double cursor_x = 0;
  double cursor_y = 0;
  glfwGetCursorPos(glfw_, &cursor_x, &cursor_y);
  return {static_cast<float>(x + cursor_x), static_cast<float>(y + cursor_y)};
}

std::optional<ImVec2> GlfwPlatformWindow::begin_pass(bool held) {
  motion_ = {};
  const std::optional<ImVec2> pressed_at = std::exchange(pressed_at_, std::nullopt);
  // A release position is taken only by a pass without a held button; until then it stays stored.
  const std::optional<ImVec2> gui_pointer =
      held ? pressed_at : std::exchange(released_at_, std::nullopt);
  // The press becomes the starting point, so motion between it and this pass is not lost. Pressed
  // at (10, 20) in a window at (100, 50), the start is (110, 70); with the pointer now at (115,
  // 70), the motion is (5, 0).
  if (pressed_at) {
    int x = 0;
    int y = 0;
    glfwGetWindowPos(glfw_, &x, &y);
    last_pointer_ =
        ScreenPoint{static_cast<float>(x) + pressed_at->x, static_cast<float>(y) + pressed_at->y};
  }
  if (!held && !last_pointer_) return gui_pointer;
  const ScreenPoint now = pointer_on_screen();
  // This also runs in the first pass after the button is let go, which gets the last stretch of
  // motion before the starting point is cleared.
  if (last_pointer_) motion_ = {now.x - last_pointer_->x, now.y - last_pointer_->y};
  if (held) {
    last_pointer_ = now;
  } else {
    last_pointer_.reset();
    moved_under_pointer_ = false;
  }
  return gui_pointer;
}

void GlfwPlatformWindow::end_pass(const GlfwCursors& cursors, ImGuiMouseCursor cursor) {
  if (applied_cursor_ != cursor) {
    glfwSetCursor(glfw_, cursors.shape(cursor));
    applied_cursor_ = cursor;
  }
  const auto position = std::exchange(pending_position_, std::nullopt);
  const auto size = std::exchange(pending_size_, std::nullopt);
  if (position || size) {
    // The pointer's place in the window changes with the window, unreported.
    reported_.reset();
    if (last_pointer_) moved_under_pointer_ = true;
  }
  // A single X request changes both at once; two separate calls could show the window moved but
  // not yet resized, as when dragging its top-left corner.
  if (position && size) {
    Display* display = glfwGetX11Display();
    // X rejects a width or height of 0, hence the minimum of 1.
    XMoveResizeWindow(display, glfwGetX11Window(glfw_), static_cast<int>(std::lround(position->x)),
                      static_cast<int>(std::lround(position->y)),
                      static_cast<unsigned>(std::max(1L, std::lround(size->x))),
                      static_cast<unsigned>(std::max(1L, std::lround(size->y))));
    // Xlib buffers requests, so without the flush the change could wait for a later call.
    XFlush(display);
  } else if (position) {
    glfwSetWindowPos(glfw_, static_cast<int>(std::lround(position->x)),
                     static_cast<int>(std::lround(position->y)));
  } else if (size) {
    glfwSetWindowSize(glfw_, static_cast<int>(std::lround(size->x)),
                      static_cast<int>(std::lround(size->y)));
  }
}

std::optional<ScreenRect> GlfwPlatformWindow::outer_rect() const {
  const auto inner = inner_rect();
  if (!inner) return std::nullopt;
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  glfwGetWindowFrameSize(glfw_, &left, &top, &right, &bottom);
  return ScreenRect{inner->x0 - left, inner->y0 - top, inner->x1 + right, inner->y1 + bottom};
}

std::optional<ScreenRect> GlfwPlatformWindow::inner_rect() const {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  glfwGetWindowPos(glfw_, &x, &y);
  glfwGetWindowSize(glfw_, &width, &height);
  return ScreenRect{static_cast<float>(x), static_cast<float>(y), static_cast<float>(x + width),
                    static_cast<float>(y + height)};
}

std::optional<bool> GlfwPlatformWindow::maximized() const {
  return glfwGetWindowAttrib(glfw_, GLFW_MAXIMIZED) == GLFW_TRUE;
}

bool GlfwPlatformWindow::focused() const {
  return glfwGetWindowAttrib(glfw_, GLFW_FOCUSED) == GLFW_TRUE;
}

float GlfwPlatformWindow::pixels_per_point() const {
  float x_scale = 1.0F;
  float y_scale = 1.0F;
  glfwGetWindowContentScale(glfw_, &x_scale, &y_scale);
  return x_scale > 0 ? x_scale : 1.0F;
}

// GLFW places the content area, so the frame is added: an outer (100, 100) with a left border of 1
// and a top of 30 becomes (101, 130).
void GlfwPlatformWindow::set_outer_position(ScreenPoint position) {
  int left = 0;
  int top = 0;
  glfwGetWindowFrameSize(glfw_, &left, &top, nullptr, nullptr);
  pending_position_ = ScreenPoint{position.x + static_cast<float>(left),
                                  position.y + static_cast<float>(top)};
}

void GlfwPlatformWindow::set_inner_size(float width, float height) {
  pending_size_ = ScreenPoint{width, height};
}

void GlfwPlatformWindow::set_maximized(bool maximized) {
  if (maximized) {
    glfwMaximizeWindow(glfw_);
  } else {
    glfwRestoreWindow(glfw_);
  }
}

void GlfwPlatformWindow::minimize() { glfwIconifyWindow(glfw_); }

void GlfwPlatformWindow::close() { request_close_(); }

// Shown first, as a hidden window cannot take the focus.
void GlfwPlatformWindow::focus() {
  glfwShowWindow(glfw_);
  glfwFocusWindow(glfw_);
}

}  // namespace tolvane::ui::shell::internal
