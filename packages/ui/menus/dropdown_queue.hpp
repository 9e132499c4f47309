#pragma once

// The dropdown selection queue: menu ids of the form "dropdown|{menu}|{position}" chosen in a
// dropdown's menu, waiting for the dropdown of that menu name to take them while it is drawn.
// One process-wide first-in-first-out list; no capacity limit, no expiry: an id leaves it only
// through `take_dropdown_selection`.
//
// Any thread; the lock is held only for one append or one scan-and-remove. When the lock was
// left poisoned by a failed holder, `push_dropdown_selection` drops the id and
// `take_dropdown_selection` finds nothing.

#include <optional>
#include <string>
#include <string_view>

namespace tolvane::ui::menus {

// The beginning of every dropdown menu id.
inline constexpr std::string_view kDropdownIdPrefix = "dropdown|";

// Appends `id` at the back.
void push_dropdown_selection(std::string id);

// Removes the first entry equal to `id` as a whole text (the others keep their order) and
// returns it; none when no entry is equal.
[[nodiscard]] std::optional<std::string> take_dropdown_selection(std::string_view id);

}  // namespace tolvane::ui::menus
