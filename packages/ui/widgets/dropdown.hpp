#pragma once

// `dropdown`: a button showing the current choice that opens a popup menu of every choice, with
// ImGui's combo box in its place when there is no window to show the menu in. A choice made in the
// menu comes back through the dropdown selection queue as "dropdown|{menu name}|{position}" (the
// frame loop queues it), and the dropdown of that name takes it the next time it is drawn, so the
// position, not the value, decides: reordered options apply the one now at that position.
//
// UI thread, inside a frame.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/widgets/popup_menu.hpp"

namespace tolvane::ui::widgets {

template <typename Value>
struct DropdownOption {
  Value value;
  std::string label;
};

// The id of the menu entry of option `position` of menu `menu_name`.
[[nodiscard]] std::string dropdown_entry_id(std::string_view menu_name, std::size_t position);

namespace internal {
// What the drawing needs of the options, without their value type.
struct DropdownOptions {
  std::size_t count = 0;
  std::function<std::string_view(std::size_t)> label;
  std::function<bool(std::size_t)> is_current;
  std::function<void(std::size_t)> choose;
};
void draw_dropdown(MenuWindow window, std::optional<PopupMenu>& open_menu,
                   std::string_view menu_name, std::string_view fallback_label,
                   const DropdownOptions& options);
}  // namespace internal

// Draws the dropdown `menu_name` over `options`, editing `value`: first takes every queued choice
// of this menu (the last in option order wins; each taken choice empties `open_menu`), then shows
// the label of the first option equal to `value` (else `fallback_label`). With a `window`, a
// click opens the menu there, every option a check entry marked where it equals `value`, and
// keeps it in `open_menu`; without, ImGui's combo box sets `value` in the frame of the pick.
template <typename Value>
void dropdown(MenuWindow window, std::optional<PopupMenu>& open_menu,
              std::string_view menu_name, std::string fallback_label, Value& value,
              const std::vector<DropdownOption<Value>>& options) {
  internal::draw_dropdown(
      window, open_menu, menu_name, fallback_label,
      {options.size(), [&](std::size_t i) -> std::string_view { return options[i].label; },
       [&](std::size_t i) { return options[i].value == value; },
       [&](std::size_t i) { value = options[i].value; }});
}

}  // namespace tolvane::ui::widgets
