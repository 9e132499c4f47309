#pragma once

// What a widget reports of one frame's interaction; valid in that frame only.

#include <imgui.h>
#include <imgui_internal.h>

namespace tolvane::ui::widgets {

struct Response {
  // The widget's rectangle, screen points.
  ImRect rect;
  bool hovered = false;
  // A primary-button click or keyboard activation.
  bool clicked = false;
  // The value the widget edits changed in this frame.
  bool changed = false;
  bool has_focus = false;
  bool lost_focus = false;
};

// The response of the last item of the current window, with `clicked` and `changed` as given.
[[nodiscard]] inline Response last_item_response(bool clicked, bool changed = false) {
  return {{ImGui::GetItemRectMin(), ImGui::GetItemRectMax()},
          ImGui::IsItemHovered(),
          clicked,
          changed,
          ImGui::IsItemFocused(),
          ImGui::IsItemDeactivated()};
}

}  // namespace tolvane::ui::widgets
