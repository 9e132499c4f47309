/*
 * Keeps chosen ids in one process-wide list behind a poisoning mutex: a push appends at the back,
 * a take searches from the front.
 */
#include "ui/menus/dropdown_queue.hpp"

#include <algorithm>
#include <deque>
#include <utility>

#include "platform/threads/poisoning_mutex.hpp"

namespace tolvane::ui::menus {
namespace {

using Queue = platform::threads::PoisoningMutex<std::deque<std::string>>;

// Never destroyed: the queue lives as long as the process.
Queue& dropdown_selection_queue() {
  // Initialised once, even when several threads make the first call together.
  static auto* const queue = new Queue;
  return *queue;
}

}  // namespace

void push_dropdown_selection(std::string id) {
  auto queue = dropdown_selection_queue().lock();
  if (!queue) return;
  (*queue)->push_back(std::move(id));
}

std::optional<std::string> take_dropdown_selection(std::string_view id) {
  auto queue = dropdown_selection_queue().lock();
  if (!queue) return std::nullopt;
  auto& ids = **queue;
  const auto found = std::find(ids.begin(), ids.end(), id);
  if (found == ids.end()) return std::nullopt;
  // Moved out before the erase, which destroys the element and invalidates `found`.
  std::string taken = std::move(*found);
  ids.erase(found);
  return taken;
}

}  // namespace tolvane::ui::menus
