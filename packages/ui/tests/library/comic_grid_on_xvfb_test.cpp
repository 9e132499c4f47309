// The real library window over a generated library under Xvfb: the comic pages show its cards.

#include <gtest/gtest.h>

#include <memory>

#include "library_fixture.hpp"
#include "platform/testing/temp_dir.hpp"
#include "ui/library/library_view.hpp"
#include "ui/testing/page_host.hpp"
#include "ui/testing/xvfb_display.hpp"

namespace tolvane::ui::library {
namespace {

using testing::PageHost;
using testing::PageHostOptions;

class ComicGridOnXvfb : public ::testing::TestWithParam<const char*> {};

TEST_P(ComicGridOnXvfb, TheComicPagesShowTheCardsOfTheLibrary) {
  const std::string theme = GetParam();
  platform::testing::TempDir folder;
  auto library = fixtures::library::make_library(
      {.folder = folder.path(), .comics = 300, .series = 20, .pictures = 40, .seed = 13});
  ASSERT_TRUE(library.has_value()) << library.error();
  PageHostOptions options;
  options.window_size = {1100, 720};
  options.settings = [&](persistence::settings::Settings& settings) {
    settings.paths.database = library->database_path;
    settings.ui.theme = theme;
    settings.ui.language = "zh-CN";
  };
  options.views.make_library = [](update::UpdatePrompt* prompt) {
    return std::make_unique<LibraryView>(prompt);
  };
  PageHost host({}, options);
  const theme::ThemePalette& palette = theme == "light" ? theme::kLightPalette : theme::kDarkPalette;
  ASSERT_TRUE(host.run([&] {
    ASSERT_TRUE(host.wait_idle());
    host.screenshot("grid-continue-reading-" + theme);
    // All Comics, the second entry of the sidebar.
    host.click({100, 104});
    ASSERT_TRUE(host.wait_idle());
    // The first card's cover lies where the page's content starts: no longer the page's colour.
    ASSERT_TRUE(testing::wait_until([&] {
      return host.wait_frames(1) && !host.pixel_near({294, 190}, palette.background_alt, 4);
    }));
    host.screenshot("grid-all-comics-" + theme);
  }));
}

INSTANTIATE_TEST_SUITE_P(Themes, ComicGridOnXvfb, ::testing::Values("dark", "light"));

}  // namespace
}  // namespace tolvane::ui::library
