// The library window and its embedded reader driven by the keyboard alone, from the program's
// first frame, in the real main window under Xvfb: keys pressed and released with frames
// between them, the focus frame looked for in the frames' logs and on the screen
// (screenshots/keyboard-<theme>-*.png).

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "persistence/settings/settings.hpp"
#include "ui/library/library_view.hpp"
#include "ui/testing/reader_page_host.hpp"

// After the reader's headers: the X11 macros these bring in clash with the reader's names.
#include "ui/testing/library_page_host.hpp"

namespace tolvane::ui::library {
namespace {

using testing::Key;
using testing::PageHost;

// The middle of the page area of a 1280 x 820 window, where the embedded reader's page shows.
const ImVec2 kPageCentre{640, 430};
// Arrow presses that must be enough to reach a card from the sidebar.
constexpr int kArrowLimit = 6;

// The program's library window with its readers embedded.
testing::PageHostOptions library_window(const std::string& theme) {
  testing::PageHostOptions options =
      testing::embedded_reader_options([theme](persistence::settings::Settings& settings) {
        settings.ui.theme = theme;
        settings.ui.language = "en";
      });
  options.window_size = {1280, 820};
  options.views.make_library = [](update::UpdatePrompt* prompt) {
    return std::make_unique<LibraryView>(prompt);
  };
  return options;
}

// Whether the palette's accent shows on the screen along the whole top and left edges of the
// focus frame the last frame drew.
bool frame_on_screen(const PageHost& host, const theme::ThemePalette& palette) {
  const std::optional<ImRect> frame = host.log().focus_frame;
  if (!frame) return false;
  const auto accent_near = [&](ImVec2 at) {
    for (const float step : {-1.0F, 0.0F, 1.0F}) {
      if (host.pixel_near({at.x + step, at.y + step}, palette.accent, 24)) return true;
    }
    return false;
  };
  for (float x = frame->Min.x + 8; x < frame->Max.x - 8; x += 8) {
    if (!accent_near({x, frame->Min.y})) return false;
  }
  for (float y = frame->Min.y + 8; y < frame->Max.y - 8; y += 8) {
    if (!accent_near({frame->Min.x, y})) return false;
  }
  return true;
}

bool reader_open(PageHost& host) {
  return host.on_ui([&] { return host.app().readers().size() == 1; });
}

class KeyboardOnly : public ::testing::TestWithParam<std::string> {};

TEST_P(KeyboardOnly, TabToAllComicsReturnArrowsToACardReturnReadsRightTurnsEscapeCloses) {
  const std::string theme = GetParam();
  const theme::ThemePalette& palette = testing::palette_of(theme);
  PageHost host({}, library_window(theme));
  const testing::ReaderLibrary library(host.app_state());
  (void)library.add("pages-500-stored.cbz", "Alpha");
  (void)library.add("flat.cbz", "Beta");
  const std::string shot = "keyboard-" + theme + "-";

  ASSERT_TRUE(host.run([&] {
    ASSERT_TRUE(host.wait_idle());
    EXPECT_FALSE(host.log().focus_frame.has_value());

    ASSERT_TRUE(host.tab_until(
        [](const widgets::ItemLog& log) { return testing::focus_on_text(log, "All Comics"); }));
    EXPECT_TRUE(frame_on_screen(host, palette));
    host.screenshot(shot + "all-comics-focused");

    host.key(Key::kReturn);
    ASSERT_TRUE(testing::wait_for_log(
        host, [](const widgets::ItemLog& log) { return testing::shows_text(log, "Alpha"); }));
    EXPECT_TRUE(testing::focus_on_text(host.log(), "All Comics"));

    bool on_card = false;
    for (int presses = 0; presses < kArrowLimit && !on_card; ++presses) {
      host.key(Key::kRight);
      ASSERT_TRUE(host.wait_idle());
      on_card = testing::focus_on_text(host.log(), "Alpha");
    }
    ASSERT_TRUE(on_card) << "the arrows did not reach the card";
    EXPECT_TRUE(frame_on_screen(host, palette));
    host.screenshot(shot + "card-focused");

    host.key(Key::kReturn);
    ASSERT_TRUE(host.wait_until([&] { return reader_open(host); }));
    ASSERT_TRUE(host.wait_until(
        [&] { return host.pixel_near(kPageCentre, testing::flat_page_colour(1), 2); }));
    // The card that had the focus is gone: nothing has it, and the arrows are the page's.
    EXPECT_FALSE(host.log().focus_frame.has_value());
    host.key(Key::kRight);
    EXPECT_TRUE(host.wait_until(
        [&] { return host.pixel_near(kPageCentre, testing::flat_page_colour(2), 2); }));
    host.screenshot(shot + "reader-turned");

    host.key(Key::kEscape);
    EXPECT_TRUE(host.wait_until([&] { return !reader_open(host); }));
    EXPECT_TRUE(testing::wait_for_log(
        host, [](const widgets::ItemLog& log) { return testing::shows_text(log, "Alpha"); }));
    host.screenshot(shot + "back-in-library");
  }));
}

TEST(KeyboardOnlyGrid, TheArrowsScrollTheCardTheyGoToIntoView) {
  PageHost host({}, library_window("dark"));
  const testing::ReaderLibrary library(host.app_state());
  constexpr int kComics = 40;
  // Rows only: the grid draws them whether or not their files are there.
  for (int i = 0; i < kComics; ++i) {
    (void)library.add(fmt::format("grid-{:02}.cbz", i), fmt::format("Comic {:02}", i));
  }
  ASSERT_TRUE(host.run([&] {
    ASSERT_TRUE(host.wait_idle());
    ASSERT_TRUE(host.tab_until(
        [](const widgets::ItemLog& log) { return testing::focus_on_text(log, "All Comics"); }));
    host.key(Key::kReturn);
    ASSERT_TRUE(testing::wait_for_log(
        host, [](const widgets::ItemLog& log) { return testing::shows_text(log, "Comic 00"); }));
    host.key(Key::kRight);
    ASSERT_TRUE(host.wait_idle());
    ASSERT_TRUE(testing::focus_on_text(host.log(), "Comic 00"));
    // Down, row after row, well past the rows the window shows at first: each card the focus
    // goes to is scrolled into the window, frame and all.
    float last_top = host.log().focus_frame->Min.y;
    bool scrolled = false;
    for (int row = 1; row < 6; ++row) {
      SCOPED_TRACE(row);
      host.key(Key::kDown);
      ASSERT_TRUE(host.wait_idle());
      const std::optional<ImRect> frame = host.log().focus_frame;
      ASSERT_TRUE(frame.has_value());
      EXPECT_TRUE(testing::focus_on_text(host.log(), fmt::format("Comic {:02}", row * 6)));
      EXPECT_GE(frame->Min.y, 48);
      EXPECT_LE(frame->Max.y, 820);
      scrolled = scrolled || frame->Min.y <= last_top;
      last_top = frame->Min.y;
    }
    EXPECT_TRUE(scrolled);
    EXPECT_FALSE(testing::focus_on_text(host.log(), "Comic 00"));
    host.screenshot("keyboard-dark-grid-scrolled");
  }));
}

// Whether the last frame's focus frame surrounds one of its menu entries.
bool focus_in_menu(const widgets::ItemLog& log) {
  return log.focus_frame && std::ranges::any_of(log.items, [&](const widgets::LoggedItem& item) {
           return item.kind == widgets::ItemKind::kMenuEntry && log.focus_frame->Contains(item.rect);
         });
}

TEST(KeyboardOnlyMenus, ReturnOpensADropdownsMenuTheArrowsAndReturnChooseEscapeClosesIt) {
  PageHost host({}, library_window("light"));
  ASSERT_TRUE(host.run([&] {
    ASSERT_TRUE(host.wait_idle());
    ASSERT_TRUE(host.tab_until(
        [](const widgets::ItemLog& log) { return testing::focus_on_text(log, "Settings"); }));
    host.key(Key::kReturn);
    ASSERT_TRUE(host.wait_until(
        [&] { return host.find(widgets::ItemKind::kDropdown, "Light").has_value(); }));
    // The theme's dropdown, showing the theme of the settings.
    ASSERT_TRUE(host.tab_until([](const widgets::ItemLog& log) {
      return testing::focus_on(log, widgets::ItemKind::kDropdown, "Light");
    }));

    // Opened by Return, the menu has the focus, and Escape closes it and gives it back.
    host.key(Key::kReturn);
    ASSERT_TRUE(testing::wait_for_log(host, focus_in_menu));
    host.key(Key::kEscape);
    ASSERT_TRUE(testing::wait_for_log(host, [](const widgets::ItemLog& log) {
      return !log.find(widgets::ItemKind::kMenuEntry, "Dark") &&
             testing::focus_on(log, widgets::ItemKind::kDropdown, "Light");
    }));

    host.key(Key::kReturn);
    ASSERT_TRUE(testing::wait_for_log(host, focus_in_menu));
    bool on_dark = false;
    for (int presses = 0; presses < kArrowLimit && !on_dark; ++presses) {
      host.key(Key::kDown);
      ASSERT_TRUE(host.wait_idle());
      on_dark = testing::focus_on(host.log(), widgets::ItemKind::kMenuEntry, "Dark");
    }
    ASSERT_TRUE(on_dark);
    host.screenshot("keyboard-light-menu-focused");
    host.key(Key::kReturn);
    EXPECT_TRUE(host.wait_until([&] {
      return host.on_ui([&] { return (*host.app_state()->settings().lock())->ui.theme == "dark"; });
    }));
    EXPECT_TRUE(testing::wait_for_log(host, [](const widgets::ItemLog& log) {
      return testing::focus_on(log, widgets::ItemKind::kDropdown, "Dark");
    }));
    ASSERT_TRUE(host.wait_idle());
    host.screenshot("keyboard-dark-menu-chosen");
  }));
}

INSTANTIATE_TEST_SUITE_P(Themes, KeyboardOnly, ::testing::Values("light", "dark"));

}  // namespace
}  // namespace tolvane::ui::library
