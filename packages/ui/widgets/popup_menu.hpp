#pragma once

// Popup menus of `MenuEntry` items, drawn by ImGui inside the window they are opened for (the
// system's own popup menus would need a native window handle this program does not use).
// `show_native_menu` opens one at the pointer and returns at once: a modal wait would stop the
// frame loop. The popup is then drawn in every frame of its window, by `draw_popup_menus` at the
// end of the window's pass, until an entry is chosen, Escape is pressed or the pointer clicks
// outside it, or its `PopupMenu` handle is dropped. A chosen entry's id is posted to the
// menu-event channel (menu_events.hpp), so the frame loop drains it in a later frame than the one
// that drew the choice. Disabled entries cannot be chosen. The window runner draws the menus at
// the end of each pass.
//
// UI thread only.

#include <imgui.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ui/menus/menu_entry.hpp"

namespace tolvane::ui::widgets {

// The window a menu is shown in: its GUI context.
using MenuWindow = ImGuiContext*;

// The handle of one shown menu; dropping it closes the menu. Movable.
class PopupMenu {
 public:
  struct State;
  explicit PopupMenu(std::shared_ptr<State> state) : state_(std::move(state)) {}
  ~PopupMenu();
  PopupMenu(PopupMenu&&) noexcept = default;
  PopupMenu& operator=(PopupMenu&&) noexcept;
  PopupMenu(const PopupMenu&) = delete;
  PopupMenu& operator=(const PopupMenu&) = delete;

  // Whether the menu is still showing (no choice, Escape or click outside yet).
  [[nodiscard]] bool is_open() const;
  // The entries it shows, in order.
  [[nodiscard]] const std::vector<menus::MenuEntry>& entries() const;

 private:
  std::shared_ptr<State> state_;
};

// Opens a menu of `entries`, in order, at `at` in `window`, else below the control with the
// keyboard focus, else at the pointer; none when there is no window. An empty list still opens a
// (choiceless) menu. Opened in a pass of the Menu key or Shift+F10, its first entry takes the
// keyboard focus; opened over the focused control, too.
[[nodiscard]] std::optional<PopupMenu> show_native_menu(MenuWindow window,
                                                        std::vector<menus::MenuEntry> entries,
                                                        std::optional<ImVec2> at = std::nullopt);

// Draws the open menus of the current GUI context; at the end of each of its window's passes,
// outside every ImGui window. `wake_main` asks the main window for a frame after a menu closed
// by a choice, Escape or a click outside (the frame loop, which may be idle, must take the choice
// or see the menu gone, also for a menu in a reader's own window).
void draw_popup_menus(const std::function<void()>& wake_main);

}  // namespace tolvane::ui::widgets
