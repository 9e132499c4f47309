// The page menu's actions in the real main window under Xvfb, driven by XTest: the popup menu of
// an embedded reader and the in-window menu of a reader without a menu window make a bookmark
// with its picture and set the comic's cover. Screenshots go to screenshots/page-actions-*.png.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "infrastructure/image/decode_image.hpp"
#include "platform/testing/files.hpp"
#include "ui/reader/page_menu.hpp"
#include "ui/reader/reader_view.hpp"
#include "ui/reader/viewer.hpp"
#include "ui/testing/reader_page_host.hpp"
#include "ui/texts/ui_text.hpp"

namespace tolvane::ui::reader {
namespace {

using persistence::settings::Settings;
using testing::flat_page_colour;
using testing::PageHost;
using widgets::ItemKind;
namespace fs = std::filesystem;

// The main window is 900 x 600 points: a 60 x 90 page fills the height, x 250 to 650.
const ImVec2 kCentre{450, 300};

// The comic's bookmarks of its root chapter, read from the library file.
std::vector<domain::entities::ReaderBookmark> bookmarks_of(const PageHost& host,
                                                           const std::string& id) {
  return host.app_state()->bookmark_service().bookmark_repo().get_by_chapter(id, "");
}

// The size of the image in `path`, or 0 x 0 when it is none.
std::pair<std::uint32_t, std::uint32_t> image_size(const fs::path& path) {
  auto image = infrastructure::image::decode_image(platform::testing::file_bytes(path));
  return image ? std::pair{image->width, image->height} : std::pair{0U, 0U};
}

// A cover file from before, at the path the new cover takes.
fs::path plant_old_cover(const PageHost& host, const std::string& id) {
  const fs::path path = fs::path(host.app_state()->cover_service().thumbnail_dir()) / (id + ".webp");
  platform::testing::write_file(path, "an older cover");
  return path;
}

// Waits until the comic's stored thumbnail is `path` holding a new 200 x 300 cover.
bool cover_replaced(PageHost& host, const std::string& id, const fs::path& path) {
  return host.wait_until([&] {
    const auto comic = host.app_state()->comic_repo().get_by_id(id);
    return comic && comic->thumbnail_path == path.string() &&
           image_size(path) == std::pair{200U, 300U};
  });
}

TEST(PageActionsOnXvfb, ThePopupMenusChoicesBookmarkThePageAndSetTheCover) {
  struct Case {
    const char* theme;
    const char* language;
  };
  for (const Case& c : {Case{"dark", "en"}, Case{"light", "zh-CN"}}) {
    SCOPED_TRACE(c.language);
    testing::PageHostOptions options = testing::reader_host_options();
    options.settings = [&](Settings& settings) {
      settings.ui.single_window = true;
      settings.ui.theme = c.theme;
      settings.ui.language = c.language;
    };
    PageHost host([](shell::Frame&, const auto&, const auto&, const theme::ThemePalette&) {},
                  options);
    const auto label = [&](std::string_view key) {
      return std::string(texts::translate(c.language, key).value_or(key));
    };
    const testing::ReaderLibrary library(host.app_state());
    const std::string id = library.add("flat.cbz", "Flat");
    const fs::path old_cover = plant_old_cover(host, id);
    ASSERT_TRUE(host.run([&] {
      host.on_ui([&] { host.page_view()->choose_comic(id); });
      ASSERT_TRUE(host.wait_until([&] { return host.pixel_near(kCentre, flat_page_colour(1)); }));

      host.secondary_click(kCentre);
      ASSERT_TRUE(host.wait_until([&] {
        return host.find(ItemKind::kMenuEntry, label("context_menu.set_as_cover")).has_value();
      }));
      ASSERT_TRUE(host.wait_idle());
      fs::create_directories("screenshots");
      EXPECT_TRUE(host.screenshot(std::string("page-actions-popup-") + c.theme + "-" + c.language));
      ASSERT_TRUE(host.click(ItemKind::kMenuEntry, label("context_menu.add_bookmark")));
      ASSERT_TRUE(host.wait_until([&] {
        const auto stored = bookmarks_of(host, id);
        return stored.size() == 1 && fs::exists(stored.front().thumbnail_path);
      }));
      const auto bookmark = bookmarks_of(host, id).front();
      EXPECT_EQ(bookmark.image_path, "zip:local:" + library.source().path + "/flat.cbz!/001.png");
      EXPECT_EQ(image_size(bookmark.thumbnail_path), (std::pair{133U, 200U}));

      host.secondary_click(kCentre);
      ASSERT_TRUE(host.wait_until([&] {
        return host.find(ItemKind::kMenuEntry, label("context_menu.set_as_cover")).has_value();
      }));
      ASSERT_TRUE(host.click(ItemKind::kMenuEntry, label("context_menu.set_as_cover")));
      EXPECT_TRUE(cover_replaced(host, id, old_cover));
      ASSERT_TRUE(host.wait_idle());
    }));
  }
}

// A reader drawn by the test itself into the host's page, with no window for popup menus.
TEST(PageActionsOnXvfb, TheInWindowMenusButtonsBookmarkThePageAndSetTheCover) {
  std::unique_ptr<reader::ReaderView> view;
  std::optional<std::string> comic;
  testing::PageHostOptions options;
  options.settings = [](Settings& settings) { settings.ui.theme = "light"; };
  PageHost host(testing::self_drawn_reader(view, comic), options);
  const testing::ReaderLibrary library(host.app_state());
  const std::string id = library.add("flat.cbz", "Flat");
  const fs::path old_cover = plant_old_cover(host, id);
  ASSERT_TRUE(host.run([&] {
    host.on_ui([&] { comic = id; });
    ASSERT_TRUE(host.wait_until([&] { return host.pixel_near(kCentre, flat_page_colour(1)); }));
    // The menu sizes itself in its first frame, which may log its first entry alone.
    const auto menu_drawn = [&] {
      return host.find(ItemKind::kActionButton, "Save Image").has_value() &&
             host.find(ItemKind::kActionButton, "Set as Cover").has_value();
    };

    host.secondary_click(kCentre);
    ASSERT_TRUE(host.wait_until(menu_drawn));
    ASSERT_TRUE(host.wait_idle());
    fs::create_directories("screenshots");
    EXPECT_TRUE(host.screenshot("page-actions-in-window-light-en"));
    ASSERT_TRUE(host.click(ItemKind::kActionButton, "Add to Bookmark"));
    ASSERT_TRUE(host.wait_until([&] {
      const auto stored = bookmarks_of(host, id);
      return stored.size() == 1 && fs::exists(stored.front().thumbnail_path);
    }));
    EXPECT_EQ(host.on_ui([&] { return view->context_menu_page.has_value(); }), false);

    host.secondary_click(kCentre);
    ASSERT_TRUE(host.wait_until(menu_drawn));
    ASSERT_TRUE(host.click(ItemKind::kActionButton, "Set as Cover"));
    EXPECT_TRUE(cover_replaced(host, id, old_cover));
    ASSERT_TRUE(host.wait_idle());
    host.on_ui([&] { view.reset(); });
  }));
}

}  // namespace
}  // namespace tolvane::ui::reader
