/*
 * Searches a log's vectors front to back for exact matches, and keeps each thread's installed log
 * pointer.
 */
#include "ui/widgets/item_log.hpp"

namespace tolvane::ui::widgets {
namespace {

thread_local ItemLog* installed_log = nullptr;

}  // namespace

const LoggedItem* ItemLog::find(ItemKind kind, std::string_view text, std::size_t nth) const {
  for (const LoggedItem& item : items) {
    if (item.kind != kind || item.text != text) continue;
    // Points into `items`, so a later push may invalidate it and `clear()` does.
    if (nth == 0) return &item;
    --nth;
  }
  return nullptr;
}

const LoggedText* ItemLog::find_text(std::string_view text, std::size_t nth) const {
  for (const LoggedText& painted : texts) {
    if (painted.text != text) continue;
    if (nth == 0) return &painted;
    // Only matches count down: `nth` 1 skips one and returns the second.
    --nth;
  }
  return nullptr;
}

std::vector<std::string> ItemLog::painted_texts() const {
  std::vector<std::string> found;
  found.reserve(texts.size());
  for (const LoggedText& text : texts) found.push_back(text.text);
  return found;
}

// The log is not owned: reinstall the returned one before `log` is destroyed.
ItemLog* install_item_log(ItemLog* log) {
  ItemLog* previous = installed_log;
  installed_log = log;
  return previous;
}

ItemLog* installed_item_log() { return installed_log; }

}  // namespace tolvane::ui::widgets
