/*
 * Lets a borderless window be resized by its edges and corners and moved by its header, through
 * ImGui items that draw nothing. For a resize, the display size gives the handle rectangles, and a
 * dragged handle turns the frame's pointer motion into a position and a size for the
 * PlatformWindow. For a move, the same motion shifts the window's reported position. ImGui
 * remembers what is held by its id, so the ids must stay the same from frame to frame.
 */
#include "ui/shell/window_chrome.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <string>

namespace tolvane::ui::shell {
namespace {

constexpr float kEdgeDepth = 6;
constexpr float kCornerSide = 12;

bool moves(unsigned sides, ResizeSide side) { return (sides & side) != 0U; }

// The drag-area move: the outer (else the inner) top-left corner plus this frame's motion.
void move_with_pointer(PlatformWindow& window) {
  const ScreenPoint motion = window.pointer_motion();
  if (motion.x == 0 && motion.y == 0) return;
  std::optional<ScreenRect> rect = window.outer_rect();
  if (!rect) rect = window.inner_rect();
  if (!rect) return;
  window.set_outer_position({rect->x0 + motion.x, rect->y0 + motion.y});
}

}  // namespace

// The corners overlap the ends of the strips, and their later place in the array decides which
// handle gets the pointer there. For content of 1280 × 820 the right strip is (1274, 0)-(1280,
// 820) and the bottom-right corner (1268, 808)-(1280, 820).
std::array<ResizeHandle, 8> resize_handles(ImVec2 content_min, ImVec2 content_max) {
  const float x0 = content_min.x;
  const float y0 = content_min.y;
  const float x1 = content_max.x;
  const float y1 = content_max.y;
  return {{
      {{x0, y0}, {x1, y0 + kEdgeDepth}, kResizeTop, ImGuiMouseCursor_ResizeNS},
      {{x0, y1 - kEdgeDepth}, {x1, y1}, kResizeBottom, ImGuiMouseCursor_ResizeNS},
      {{x0, y0}, {x0 + kEdgeDepth, y1}, kResizeLeft, ImGuiMouseCursor_ResizeEW},
      {{x1 - kEdgeDepth, y0}, {x1, y1}, kResizeRight, ImGuiMouseCursor_ResizeEW},
      {{x0, y0}, {x0 + kCornerSide, y0 + kCornerSide}, kResizeTop | kResizeLeft,
       ImGuiMouseCursor_ResizeNWSE},
      {{x1 - kCornerSide, y0}, {x1, y0 + kCornerSide}, kResizeTop | kResizeRight,
       ImGuiMouseCursor_ResizeNESW},
      {{x0, y1 - kCornerSide}, {x0 + kCornerSide, y1}, kResizeBottom | kResizeLeft,
       ImGuiMouseCursor_ResizeNESW},
      {{x1 - kCornerSide, y1 - kCornerSide}, {x1, y1}, kResizeBottom | kResizeRight,
       ImGuiMouseCursor_ResizeNWSE},
  }};
}

std::optional<ResizeCommands> resize_commands(unsigned sides, const PlatformWindow& window,
                                              ScreenPoint motion, float minimum_width,
                                              float minimum_height) {
  const std::optional<ScreenRect> outer = window.outer_rect();
  const std::optional<ScreenRect> inner = window.inner_rect();
  if (!outer || !inner) return std::nullopt;
  const float x = outer->x0;
  const float y = outer->y0;
  const float w = inner->width();
  const float h = inner->height();
  ResizeCommands commands{{x, y}, w, h};
  if (moves(sides, kResizeLeft)) {
    commands.width = std::max(w - motion.x, minimum_width);
    // Moves by the width really lost, not by the motion, so that the right edge stays put at the
    // minimum: x 100, width 800, motion 100 and minimum 740 give width 740 and x 160, with the
    // right edge still at 900.
    commands.outer_position.x = x + (w - commands.width);
  }
  if (moves(sides, kResizeTop)) {
    commands.height = std::max(h - motion.y, minimum_height);
    commands.outer_position.y = y + (h - commands.height);
  }
  if (moves(sides, kResizeRight)) commands.width = std::max(w + motion.x, minimum_width);
  if (moves(sides, kResizeBottom)) commands.height = std::max(h + motion.y, minimum_height);
  return commands;
}

void handle_window_resize(PlatformWindow& window, float minimum_width, float minimum_height) {
  const ImVec2 size = ImGui::GetIO().DisplaySize;
  if (size.x <= 0 || size.y <= 0) return;
  // The minimums come in points and are scaled to the window's pixels: at 1.5 pixels per point,
  // 740 becomes 1110.
  const float scale = window.pixels_per_point();
  const auto handles = resize_handles({0, 0}, size);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  // ImGui's default minimum window size is larger than a strip is deep and would widen it.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, {1, 1});
  constexpr ImGuiWindowFlags kFlags =
      ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground |
      ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing |
      ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollWithMouse;
  for (std::size_t i = 0; i < handles.size(); ++i) {
    const ResizeHandle& handle = handles[i];
    const ImVec2 extent{handle.max.x - handle.min.x, handle.max.y - handle.min.y};
    // A window of its own for each handle, brought to the front every frame: above all other
    // content, and each corner above the edges it overlaps.
    const std::string name = "##tolvane-resize-handle-" + std::to_string(i);
    ImGui::SetNextWindowPos(handle.min);
    ImGui::SetNextWindowSize(extent);
    ImGui::Begin(name.c_str(), nullptr, kFlags);
    ImGui::PushID("tolvane-resize-handle");
    ImGui::PushID(static_cast<int>(i));
    ImGui::InvisibleButton("handle", extent);
    ImGui::PopID();
    ImGui::PopID();
    const bool active = ImGui::IsItemActive();
    const bool dragging = active || ImGui::IsItemDeactivated();
    const bool hovered = ImGui::IsItemHovered();
    // Acts on the current window, so it has to come before End.
    ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
    ImGui::End();
    // A drag keeps its pointer shape even when the pointer has left the thin strip.
    if (hovered || active) ImGui::SetMouseCursor(handle.cursor);
    if (!dragging) continue;
    const auto commands = resize_commands(handle.sides, window, window.pointer_motion(),
                                          minimum_width * scale, minimum_height * scale);
    if (!commands) continue;
    window.set_outer_position(commands->outer_position);
    window.set_inner_size(commands->width, commands->height);
  }
  ImGui::PopStyleVar(3);
}

void header_drag_area(PlatformWindow& window, ImVec2 min, ImVec2 max, std::string_view page_key) {
  const ImRect area{min, max};
  if (area.GetWidth() <= 0 || area.GetHeight() <= 0) return;
  // Put back at the end, so that the next widget starts where it would have without the area.
  const ImVec2 cursor = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(min);
  ImGui::PushID("page-header-drag");
  ImGui::PushID(page_key.data(), page_key.data() + page_key.size());
  const ImGuiID id = ImGui::GetID("area");
  ImGui::PopID();
  ImGui::PopID();
  ImGui::ItemSize(area);
  if (ImGui::ItemAdd(area, id)) {
    // Hovered only where no widget laid out earlier in the frame is: those take the pointer.
    bool hovered = false;
    bool held = false;
    ImGui::ButtonBehavior(area, id, &hovered, &held);
    // Must come right after the area's own item, since it asks ImGui about the last one.
    drag_window(window);
    if (hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
      // A maximised state that is not reported counts as not maximised, so the double click then
      // maximises.
      window.set_maximized(!window.maximized().value_or(false));
    }
  }
  ImGui::SetCursorScreenPos(cursor);
}

void drag_window(PlatformWindow& window) {
  // The item is no longer active in the frame of the release, whose motion still belongs to the
  // drag.
  if (ImGui::IsItemActive() || ImGui::IsItemDeactivated()) move_with_pointer(window);
}

}  // namespace tolvane::ui::shell
