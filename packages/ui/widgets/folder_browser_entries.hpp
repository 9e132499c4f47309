#pragma once

// The rows of the remote folder browser: the folders of one listing turned into the names shown
// and the paths browsed into next. Pure; any thread.

#include <string>
#include <string_view>
#include <vector>

#include "domain/vfs/vfs_uri.hpp"

namespace tolvane::ui::widgets {

struct FolderBrowserEntry {
  // The last segment of the folder's path.
  std::string name;
  // The browsed path with its trailing "/" removed, "/" and the name; the name alone when the
  // browsed path is empty.
  std::string path;

  friend bool operator==(const FolderBrowserEntry&, const FolderBrowserEntry&) = default;
};

// One entry per folder, in listing order. Names come from each URI's redacted text, so that no
// credential of a connection text reaches the screen.
[[nodiscard]] std::vector<FolderBrowserEntry> folder_browser_entries(
    std::vector<domain::vfs::VfsUri> folders, std::string_view browsed_path);

}  // namespace tolvane::ui::widgets
