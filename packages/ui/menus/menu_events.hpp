#pragma once

// The process-wide channel of menu choices: a popup menu posts the id of the chosen entry, and
// the frame loop drains every id once per frame, before any view is drawn, and dispatches them
// by their form. A choice never acts in the frame that showed the menu.
//
// Any thread; the lock is held only for one append or one drain.

#include <string>
#include <vector>

namespace tolvane::ui::menus {

// Queues the id of a chosen entry. The poster then asks the main window for a frame: a choice
// made in a reader's own window must reach a main window that may be idle.
void post_menu_event(std::string id);

// Every id posted since the last call, in the order posted; empty when none. Never waits.
[[nodiscard]] std::vector<std::string> drain_menu_events();

}  // namespace tolvane::ui::menus
