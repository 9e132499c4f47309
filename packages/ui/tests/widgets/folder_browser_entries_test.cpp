#include "ui/widgets/folder_browser_entries.hpp"

#include <gtest/gtest.h>

namespace tolvane::ui::widgets {
namespace {

using domain::vfs::VfsUri;

TEST(FolderBrowserEntries, NamesAndPathsOfAListing) {
  struct Case {
    std::vector<VfsUri> folders;
    std::string browsed;
    std::vector<FolderBrowserEntry> expected;
  };
  const Case cases[] = {
      {{{"smb", "//nas/share/comics/manga/"}},
       "share/comics/",
       {{"manga", "share/comics/manga"}}},
      {{{"ftp", "//host/a"}, {"ftp", "//host/b///"}}, "", {{"a", "a"}, {"b", "b"}}},
      // No "/" left after the trailing ones go: the whole text is the name.
      {{{"local", "folder/"}}, "x", {{"local:folder", "x/local:folder"}}},
      // The browsed path loses every trailing "/".
      {{{"webdav", "//h/d/e"}}, "d//", {{"e", "d/e"}}},
      // Credentials never reach a name.
      {{{"smb", "//user:secret@nas"}}, "", {{"nas", "nas"}}},
      {{}, "any", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.browsed);
    EXPECT_EQ(folder_browser_entries(c.folders, c.browsed), c.expected);
  }
}

}  // namespace
}  // namespace tolvane::ui::widgets
