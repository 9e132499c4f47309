#include "ui/widgets/scroll_area.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <optional>

#include "ui/widgets/internal/pressable.hpp"
#include "ui/widgets/keyboard_focus.hpp"

namespace tolvane::ui::widgets {
namespace {

using scrolling::BarState;
using scrolling::ScrollState;

// The frame in which an area took the wheel: an area inside another draws its content first, so
// the outer one, seeing it taken, leaves the turn to the inner one.
struct WheelTaken {
  ImGuiContext* gui = nullptr;
  int frame = -1;
};
WheelTaken wheel_taken;

ImU32 with_opacity(theme::Color32 colour, float opacity) {
  return IM_COL32(colour.r, colour.g, colour.b, static_cast<int>(colour.a * opacity));
}

// A control the keyboard focus has just come to, drawn above or below the area `top` to
// `top + height`, is scrolled into view with this much room around it; whether it scrolled.
constexpr float kFocusViewMargin = 8;

bool bring_focus_into_view(ScrollState& state, float top, float height) {
  const KeyboardFocus* focus = installed_keyboard_focus();
  if (focus == nullptr) return false;
  const std::optional<ImRect> arrived = focus->arrived_in(ImGui::GetCurrentWindow());
  if (!arrived) return false;
  const float before = state.offset();
  if (arrived->Min.y < top) {
    state.scroll_by(arrived->Min.y - top - kFocusViewMargin);
  } else if (arrived->Max.y > top + height) {
    state.scroll_by(arrived->Max.y - top - height + kFocusViewMargin);
  }
  return state.offset() != before;
}

}  // namespace

bool scroll_area(const char* id, ImVec2 size, ScrollState& state,
                 const theme::ThemePalette& palette, const std::function<void()>& content,
                 BarSpace bar_space) {
  ImGui::BeginChild(id, size, false,
                    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
  const ImVec2 top_left = ImGui::GetWindowPos();
  const ImVec2 area = ImGui::GetWindowSize();
  const float start_y = ImGui::GetCursorPosY();
  // Whether the content scrolls is known from the last frame: its region is narrowed before it
  // is laid out.
  const bool beside = bar_space == BarSpace::kBesideContent && state.max_offset() > 0;
  if (beside) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const float right = top_left.x + area.x - scrolling::kBarWidth - kBarGap;
    window->ContentRegionRect.Max.x = std::min(window->ContentRegionRect.Max.x, right);
    window->WorkRect.Max.x = std::min(window->WorkRect.Max.x, right);
  }
  // The content moves under the area by the offset; ImGui's own scrolling stays unused.
  ImGui::SetCursorPosY(start_y - state.offset());
  KeyboardFocus* focus = installed_keyboard_focus();
  const std::size_t focus_mark = focus != nullptr ? focus->added() : 0;
  content();
  const float content_height = ImGui::GetCursorPosY() + state.offset() - start_y;
  state.set_extent(content_height, area.y);
  bool focus_scrolled = bring_focus_into_view(state, top_left.y, area.y);
  // Home, End, Page Up and Page Down move the focus through the area's controls; the next frame
  // scrolls to where it went. An area of text without controls takes the focus itself, and
  // scrolls by the arrows up and down and the page keys.
  if (focus != nullptr) {
    focus_scrolled = focus->move_by_page(ImGui::GetCurrentWindow(), area.y) || focus_scrolled;
    if (state.max_offset() > 0 && !focus->controls_since(focus_mark) && !internal::region_disabled()) {
      const ImGuiID area_id = ImGui::GetID("##keyboard-scroll");
      const std::size_t mark = focus->added();
      (void)focus->add(area_id, {top_left, {top_left.x + area.x, top_left.y + area.y}},
                       FocusRole::kScrollArea);
      if (focus->focused_since(mark)) {
        const float before = state.offset();
        state.scroll_by(static_cast<float>(focus->take_scroll_lines()) * kWheelStep);
        switch (focus->page_key()) {
          case PageKey::kHome:
            state.scroll_to(0);
            break;
          case PageKey::kEnd:
            state.scroll_to(state.max_offset());
            break;
          case PageKey::kPageUp:
            state.scroll_by(-area.y);
            break;
          case PageKey::kPageDown:
            state.scroll_by(area.y);
            break;
          case PageKey::kNone:
            break;
        }
        (void)focus->take_page_key();
        focus_scrolled = focus_scrolled || state.offset() != before;
      }
    }
  }
  const bool width_changed =
      bar_space == BarSpace::kBesideContent && beside != (state.max_offset() > 0);

  const ImGuiIO& io = ImGui::GetIO();
  const bool hovered = ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows |
                                              ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
  const bool scrolls = state.max_offset() > 0;
  const ImVec2 bar_min{top_left.x + area.x - scrolling::kBarWidth, top_left.y};
  const ImVec2 bar_max{top_left.x + area.x, top_left.y + area.y};
  const bool over_bar = scrolls && hovered && ImGui::IsMouseHoveringRect(bar_min, bar_max, false);
  const scrolling::HandleSpan handle = state.handle(area.y);

  const WheelTaken now{ImGui::GetCurrentContext(), ImGui::GetFrameCount()};
  const bool wheel_free = wheel_taken.gui != now.gui || wheel_taken.frame != now.frame;
  if (hovered && io.MouseWheel != 0 && scrolls && wheel_free) {
    state.scroll_by(-io.MouseWheel * kWheelStep);
    wheel_taken = now;
  }
  if (hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
    if (over_bar) {
      state.grab = ScrollState::Grab::kBar;
      const float handle_top = top_left.y + handle.start;
      const bool on_handle = io.MousePos.y >= handle_top && io.MousePos.y < handle_top + handle.length;
      // A press on the track beside the handle takes the handle's middle there.
      state.bar_grab = on_handle ? io.MousePos.y - handle_top : handle.length / 2;
    } else if (!ImGui::IsAnyItemHovered()) {
      state.grab = ScrollState::Grab::kContent;
    }
  }
  if (state.grab != ScrollState::Grab::kNone) {
    if (!ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
      if (state.grab == ScrollState::Grab::kContent) {
        state.drag(io.MouseDelta.y, io.DeltaTime);
        state.release();
      }
      state.grab = ScrollState::Grab::kNone;
    } else if (state.grab == ScrollState::Grab::kBar) {
      state.scroll_to(
          state.offset_for_handle(io.MousePos.y - top_left.y - state.bar_grab, area.y));
    } else {
      state.drag(io.MouseDelta.y, io.DeltaTime);
    }
  }
  const bool moving = state.grab == ScrollState::Grab::kNone && state.step(io.DeltaTime);

  BarState bar = BarState::kDormant;
  if (state.grab == ScrollState::Grab::kBar || over_bar) {
    bar = BarState::kInteracting;
  } else if (hovered) {
    bar = BarState::kActive;
  }
  const scrolling::BarLook look = scrolling::bar_look(bar);
  if (scrolls && look.width > 0) {
    const scrolling::HandleSpan shown = state.handle(area.y);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->PushClipRect(bar_min, bar_max, false);
    const ImVec2 track_min{bar_max.x - look.width, bar_min.y};
    draw->AddRectFilled(track_min, bar_max, with_opacity(palette.faint, look.track_opacity));
    // The handle takes the foreground colour of the bar's state.
    const theme::Color32 foreground = bar == BarState::kInteracting ? palette.accent : palette.text;
    draw->AddRectFilled({track_min.x, bar_min.y + shown.start},
                        {bar_max.x, bar_min.y + shown.start + shown.length},
                        with_opacity(foreground, look.handle_opacity), look.width / 2);
    draw->PopClipRect();
  }
  ImGui::EndChild();
  return moving || width_changed || focus_scrolled;
}

}  // namespace tolvane::ui::widgets
