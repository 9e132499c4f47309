/*
 * Turns listed folders into display names and the paths to browse next, dropping trailing slashes
 * on both sides before joining.
 */
#include "ui/widgets/folder_browser_entries.hpp"

namespace tolvane::ui::widgets {

std::vector<FolderBrowserEntry> folder_browser_entries(std::vector<domain::vfs::VfsUri> folders,
                                                       std::string_view browsed_path) {
  std::string_view parent = browsed_path;
  while (!parent.empty() && parent.back() == '/') parent.remove_suffix(1);
  std::vector<FolderBrowserEntry> entries;
  entries.reserve(folders.size());
  for (const domain::vfs::VfsUri& folder : folders) {
    std::string text = folder.redacted();
    while (!text.empty() && text.back() == '/') text.pop_back();
    const std::size_t slash = text.rfind('/');
    std::string name = slash == std::string::npos ? std::move(text) : text.substr(slash + 1);
    // Browsing "/srv/" with a folder "logs" gives "/srv/logs"; browsing "/" leaves an empty parent
    // and gives "/logs".
    std::string path = browsed_path.empty() ? name : std::string(parent) + "/" + name;
    entries.push_back({std::move(name), std::move(path)});
  }
  return entries;
}

}  // namespace tolvane::ui::widgets
