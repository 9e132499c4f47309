#pragma once

// `MenuEntry`: one entry of a popup menu. The menus are popups drawn in the window that opens
// them; a chosen entry's id comes back to the frame loop through `drain_menu_events` in a later
// frame (menu_events.hpp).

#include <optional>
#include <string>

namespace tolvane::ui::menus {

struct MenuEntry {
  // Reported back when the entry is chosen; compared byte for byte.
  std::string id;
  std::string label;
  // Whether the entry can be chosen.
  bool enabled = true;
  // None: a plain entry; a value: a check entry, showing a check mark when true.
  std::optional<bool> check_mark;

  bool operator==(const MenuEntry&) const = default;
};

}  // namespace tolvane::ui::menus
