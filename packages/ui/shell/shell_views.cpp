/*
 * Turns a comic id into its reader's window id by hashing alone, so the same comic finds the same
 * window.
 */
#include "ui/shell/shell_views.hpp"

#include <imgui_internal.h>

namespace tolvane::ui::shell {

WindowId reader_window_id(std::string_view comic_id) {
  static const ImGuiID seed = ImHashStr("tolvane-reader");
  const ImGuiID id = ImHashStr(comic_id.data(), comic_id.size(), seed);
  // 0 names the main window.
  return id == kMainWindowId ? WindowId{1} : WindowId{id};
}

}  // namespace tolvane::ui::shell
