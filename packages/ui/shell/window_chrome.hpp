#pragma once

// The chrome of the borderless windows: invisible resize handles along the edges and corners,
// and drag areas that move the window. They read the window's facts and send its commands
// through the `PlatformWindow` of the window they are drawn in, and keep no state between
// frames: ImGui tracks hover and drags by their ids.
//
// Main thread, inside a frame, with that window's GUI context current.

#include <imgui.h>

#include <array>
#include <optional>
#include <string_view>

#include "ui/shell/platform_window.hpp"

namespace tolvane::ui::shell {

// The smallest inner size a resize drag leaves, in points (the main window's minimum).
inline constexpr float kMinimumInnerWidth = 740;
inline constexpr float kMinimumInnerHeight = 480;

// Which sides of the window a handle moves.
enum ResizeSide : unsigned {
  kResizeTop = 1U << 0U,
  kResizeBottom = 1U << 1U,
  kResizeLeft = 1U << 2U,
  kResizeRight = 1U << 3U,
};

struct ResizeHandle {
  // In GUI coordinates of the window.
  ImVec2 min;
  ImVec2 max;
  unsigned sides = 0;
  ImGuiMouseCursor cursor = ImGuiMouseCursor_Arrow;
};

// The eight handles of a window whose content is (x0, y0)-(x1, y1), in the order they are
// created: four 6-deep edge strips, then four 12 × 12 corners over them.
[[nodiscard]] std::array<ResizeHandle, 8> resize_handles(ImVec2 content_min, ImVec2 content_max);

struct ResizeCommands {
  ScreenPoint outer_position;
  float width = 0;
  float height = 0;
  bool operator==(const ResizeCommands&) const = default;
};

// What a drag of a handle moving `sides` by `motion` sends: the outer position and the inner
// size, each re-sent unchanged where that side does not move; never smaller than
// `minimum_width` × `minimum_height`, the opposite side staying put. None when the outer or the
// inner rectangle is not reported.
[[nodiscard]] std::optional<ResizeCommands> resize_commands(unsigned sides,
                                                            const PlatformWindow& window,
                                                            ScreenPoint motion,
                                                            float minimum_width,
                                                            float minimum_height);

// Resizing from the edges, once per frame before the window's content is laid out: the
// handles sit above all other content and set the pointer shape while hovered or dragged. A
// drag also takes the motion of the frame that sees the button released (the last stretch
// before the release). The inner size stays at least `minimum_width` × `minimum_height` points.
void handle_window_resize(PlatformWindow& window, float minimum_width = kMinimumInnerWidth,
                          float minimum_height = kMinimumInnerHeight);

// Makes `min`-`max` of the current ImGui window a drag area that moves the window, its id made
// from "page-header-drag" and `page_key`; a double click toggles maximised. Draws nothing.
// Widgets laid out over it earlier in the frame take the pointer where they lie.
void header_drag_area(PlatformWindow& window, ImVec2 min, ImVec2 max, std::string_view page_key);

// While the last item drawn is held, and in the frame it is released, moves the window with the
// pointer as a drag area does.
void drag_window(PlatformWindow& window);

}  // namespace tolvane::ui::shell
