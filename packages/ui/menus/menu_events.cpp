#include "ui/menus/menu_events.hpp"

#include <mutex>
#include <utility>

namespace tolvane::ui::menus {
namespace {

struct MenuEvents {
  std::mutex mutex;
  std::vector<std::string> ids;
};

// Never destroyed: a popup may post from a thread still running while the process exits.
MenuEvents& menu_events() {
  static auto* const events = new MenuEvents;
  return *events;
}

}  // namespace

void post_menu_event(std::string id) {
  MenuEvents& events = menu_events();
  const std::lock_guard lock(events.mutex);
  events.ids.push_back(std::move(id));
}

std::vector<std::string> drain_menu_events() {
  MenuEvents& events = menu_events();
  const std::lock_guard lock(events.mutex);
  return std::exchange(events.ids, {});
}

}  // namespace tolvane::ui::menus
