// Files dragged onto the real library window under Xvfb by an XDND source of our own: the overlay
// while they hover, the import of what is dropped, its notice and the new cards.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ui/library/library_view.hpp"
#include "ui/library/sidebar.hpp"
#include "ui/testing/library_page_host.hpp"
#include "ui/testing/page_host.hpp"
#include "ui/testing/xdnd_source.hpp"
#include "ui/testing/xvfb_display.hpp"
#include "ui/texts/ui_text.hpp"

namespace tolvane::ui::library {
namespace {

using testing::PageHost;
using testing::PageHostOptions;
using testing::XdndSource;
using theme::Color32;

// Two tests drive a real library window with a scripted XDND drag that enters at its centre, once
// per theme. The hover test compares pixels and painted texts before, during and after the drag,
// then checks that hovering stored nothing. The drop test sends four paths together and follows
// them to the notice, the comic repository and the cards. What happens in the window is checked
// inside host.run, mostly after waiting for idle or for a condition, because the window answers a
// drag in later frames.
constexpr float kWidth = 1000;
constexpr float kHeight = 680;

// The language is fixed because the drop test compares the notice with a literal English text. The
// view starts on all comics so that imported cards appear without a click in the sidebar.
PageHostOptions library_window(const std::string& theme) {
  PageHostOptions options;
  options.window_size = {kWidth, kHeight};
  // The theme is captured by value: the lambda is stored in the options and runs after this
  // function has returned.
  options.settings = [theme](persistence::settings::Settings& settings) {
    settings.ui.theme = theme;
    settings.ui.language = "en";
  };
  options.views.make_library = [](update::UpdatePrompt* prompt) {
    auto view = std::make_unique<LibraryView>(prompt);
    view->page = LibraryPage::kAllComics;
    return view;
  };
  return options;
}

// Reads a pixel as 0xRRGGBB; the casts drop the higher bits. For example 0x102030 gives 16, 32,
// 48, and alpha is set to 255.
Color32 colour_of(std::uint32_t pixel) {
  return {static_cast<std::uint8_t>(pixel >> 16), static_cast<std::uint8_t>(pixel >> 8),
          static_cast<std::uint8_t>(pixel), 255};
}

// `below` under black at alpha 70.
Color32 dimmed(Color32 below) {
  // Adding 127 before the division rounds to the nearest value instead of down. At alpha 70, a
  // channel of 100 gives (18500 + 127) / 255 = 73, where plain division would give 72.
  const auto dim = [](std::uint8_t c) {
    return static_cast<std::uint8_t>((c * (255 - kDropOverlayAlpha) + 127) / 255);
  };
  return {dim(below.r), dim(below.g), dim(below.b), 255};
}

// Counts whole texts equal to `text`, not substrings. A strong text counts twice, since it is
// painted twice.
std::size_t painted(const PageHost& host, std::string_view text) {
  const auto texts = host.log().painted_texts();
  return static_cast<std::size_t>(std::count(texts.begin(), texts.end(), text));
}

class ImportOnXvfb : public ::testing::TestWithParam<const char*> {};

TEST_P(ImportOnXvfb, HoveringFilesDimTheWindowUntilTheyLeave) {
  const std::string theme = GetParam();
  const theme::ThemePalette& palette = testing::palette_of(theme);
  PageHost host({}, library_window(theme));
  const std::string hint(texts::ui_text("import.drop_hint").view());
  ASSERT_TRUE(host.run([&] {
    ASSERT_TRUE(host.wait_idle());
    // One spot on the sidebar and one on the page, both away from the centre, so that the dimming
    // alone changes them and the hint does not cover them.
    const ImVec2 sidebar_spot{100, kHeight - 100};
    const ImVec2 page_spot{kWidth - 120, kHeight - 60};
    const Color32 sidebar_before = colour_of(host.pixel(sidebar_spot));
    const Color32 page_before = colour_of(host.pixel(page_spot));
    // XDND gives positions in screen coordinates, so the window's centre is converted first.
    const auto [x, y] = host.screen_point({kWidth / 2, kHeight / 2});

    XdndSource source;
    // Plain text is no file: nothing changes.
    EXPECT_FALSE(source.enter(host.x_window(), {{"text/plain"}, "words"}, x, y));
    // Lets the window handle the drag first; otherwise a count of zero would prove nothing.
    ASSERT_TRUE(host.wait_idle());
    EXPECT_EQ(painted(host, hint), 0U);
    EXPECT_TRUE(host.pixel_near(sidebar_spot, sidebar_before));
    source.leave();

    // The path need not exist, since the overlay answers to the hover and this drag is never
    // dropped.
    ASSERT_TRUE(source.enter(host.x_window(),
                             {{"text/uri-list"}, XdndSource::uri_list({"/nowhere/a.cbz"})}, x, y));
    ASSERT_TRUE(host.wait_until([&] { return painted(host, hint) > 0; }));
    ASSERT_TRUE(host.wait_idle());
    EXPECT_TRUE(host.pixel_near(sidebar_spot, dimmed(sidebar_before)));
    EXPECT_TRUE(host.pixel_near(page_spot, dimmed(page_before)));
    // Strong: painted twice, a pixel apart, centred on the window.
    ASSERT_EQ(painted(host, hint), 2U);
    // The count of two above guarantees that the text is found.
    const widgets::LoggedText& text = *host.log().find_text(hint);
    // The second copy lies a pixel to the side, so the centre of the pair is half a pixel right of
    // this rect's centre.
    EXPECT_NEAR(text.rect.GetCenter().x + 0.5F, kWidth / 2, 1.5F);
    EXPECT_NEAR(text.rect.GetCenter().y, kHeight / 2, 1.5F);
    EXPECT_NEAR(text.rect.GetHeight(), kDropHintSize, 5);
    // The hint's frame in colour 3 around the text, undimmed.
    EXPECT_TRUE(host.pixel_near({text.rect.Min.x - 6, text.rect.GetCenter().y}, palette.surface));
    host.screenshot("import-hover-" + theme);

    source.leave();
    ASSERT_TRUE(host.wait_until([&] { return painted(host, hint) == 0; }));
    ASSERT_TRUE(host.wait_idle());
    EXPECT_TRUE(host.pixel_near(sidebar_spot, sidebar_before));
    EXPECT_TRUE(host.pixel_near(page_spot, page_before));
  }));
  // Neither a comic nor a source may come from a drag that only hovered and left.
  EXPECT_TRUE(host.app_state()->comic_repo().get_all().empty());
  EXPECT_TRUE(host.app_state()->source_service()->source_repo().get_all().empty());
}

TEST_P(ImportOnXvfb, ADropImportsItsPathsInOneTaskAndShowsTheOutcome) {
  const std::string theme = GetParam();
  PageHost host({}, library_window(theme));
  // Two comics, a folder of comics (a source, not one comic) and a path gone meanwhile.
  const std::filesystem::path shelf = host.home().home() / "shelf";
  const std::filesystem::path archives = std::filesystem::path(TOLVANE_COMIC_FIXTURES_DIR) / "archives";
  std::filesystem::create_directories(shelf / "series");
  for (const char* name : {"chapters.cbz", "pages.cbz"}) {
    std::filesystem::copy_file(archives / name, shelf / name);
    std::filesystem::copy_file(archives / name, shelf / "series" / name);
  }
  // The order matters: the notice lists the reasons for failure in the order of these paths, the
  // folder's before the missing file's.
  const std::vector<std::string> dropped = {(shelf / "chapters.cbz").string(),
                                            (shelf / "pages.cbz").string(),
                                            (shelf / "series").string(),
                                            (shelf / "vanished.cbz").string()};
  const std::string notice =
      "Imported 2 · 2 failed · This folder is a source, not a single comic; Path is unreadable";
  ASSERT_TRUE(host.run([&] {
    ASSERT_TRUE(host.wait_idle());
    const auto [x, y] = host.screen_point({kWidth / 2, kHeight / 2});
    XdndSource drag;
    ASSERT_TRUE(drag.enter(host.x_window(), {{"text/uri-list"}, XdndSource::uri_list(dropped)}, x, y));
    ASSERT_TRUE(drag.drop());
    // One notice that counts all four paths shows that they were handled as one import; separate
    // tasks would each bring an outcome of their own.
    ASSERT_TRUE(host.wait_until([&] { return painted(host, notice) == 1; }));
    EXPECT_EQ(painted(host, std::string(texts::ui_text("import.drop_hint").view())), 0U);
    std::vector<std::string> names;
    for (const auto& comic : host.app_state()->comic_repo().get_all()) names.push_back(comic.name);
    ASSERT_EQ(names.size(), 2U);
    for (const std::string& name : names) {
      ASSERT_TRUE(host.wait_until([&] {
        // The text is missing until the card is drawn, hence the null check. The sidebar's width
        // is compared so that the same name in the sidebar is not taken for a card.
        const widgets::LoggedText* card = host.log().find_text(name);
        return card != nullptr && card->rect.Min.x > kSidebarWidth;
      })) << name;
    }
    ASSERT_TRUE(host.wait_idle());
    host.screenshot("import-dropped-" + theme);
    ASSERT_TRUE(host.click(widgets::ItemKind::kIconButton, texts::ui_text("import.notice_close")));
    ASSERT_TRUE(host.wait_until([&] { return painted(host, notice) == 0; }));
  }));
}

INSTANTIATE_TEST_SUITE_P(Themes, ImportOnXvfb, ::testing::Values("dark", "light"));

}  // namespace
}  // namespace tolvane::ui::library
