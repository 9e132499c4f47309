#pragma once

// The interactive rectangles the widgets are made of. UI thread, inside a frame.

#include <imgui.h>
#include <imgui_internal.h>

#include <string_view>

#include "ui/widgets/response.hpp"

namespace tolvane::ui::widgets::internal {

// One frame's state of a pressable rectangle.
struct Pressed {
  ImRect rect;
  // False when the rectangle is clipped away: nothing to paint, nothing reported.
  bool visible = false;
  bool hovered = false;
  bool held = false;
  // A primary-button click or keyboard activation; never in a disabled region.
  bool clicked = false;
};

// Whether the widget being drawn is inside `ImGui::BeginDisabled`.
[[nodiscard]] inline bool region_disabled() {
  return (GImGui->CurrentItemFlags & ImGuiItemFlags_Disabled) != 0;
}

// `rect`, already placed and sized, with identity `id`, reacting like a button: a press held over
// any number of frames and released on it clicks; released outside, nothing. It takes part in the
// keyboard focus (widgets/keyboard_focus.hpp) unless disabled, and Space or Return click it while
// it has the focus. `id` may be made any way (it is kept alive here).
[[nodiscard]] Pressed press(const ImRect& rect, ImGuiID id);

// Adds the control `id` drawn at `rect` to the keyboard focus, unless the region is disabled;
// whether Space or Return clicked it in this frame. For controls the toolkit's own widgets make
// (a menu's selectable rows); `press` calls it for the rest.
[[nodiscard]] bool keyboard_activated(ImGuiID id, const ImRect& rect);

// `press` on a rectangle of `size` at the layout's next place.
[[nodiscard]] Pressed pressable(ImGuiID id, ImVec2 size);

// The frame of an icon button without its content: sized and placed as icon buttons are, the
// style's hovered or pressed fill and outline only while hovered or pressed. The caller paints
// the content over it and shows `tooltip`, which the item log records it by.
Response flat_button(ImGuiID id, std::string_view tooltip);

}  // namespace tolvane::ui::widgets::internal
