// The library window and its embedded reader driven by the keyboard alone, from the program's
// first frame, in the real main window under Xvfb: keys pressed and released with frames
// between them, the focus frame looked for in the frames' logs and on the screen
// (screenshots/keyboard-<theme>-*.png).

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <type_traits>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "persistence/settings/settings.hpp"
#include "platform/testing/temp_dir.hpp"
#include "ui/library/library_view.hpp"
#include "ui/reader/reader_view.hpp"
#include "ui/testing/reader_page_host.hpp"

// After the reader's headers: the X11 macros these bring in clash with the reader's names.
#include "ui/testing/library_page_host.hpp"

namespace tolvane::ui::library {
namespace {

namespace fs = std::filesystem;
using testing::Key;
using testing::PageHost;
using widgets::ItemKind;

// The middle of the page area of a 1280 x 820 window, where the embedded reader's page shows.
const ImVec2 kPageCentre{640, 430};
// Arrow presses that must be enough to reach a card from the sidebar.
constexpr int kArrowLimit = 6;

// The program's library window with its readers embedded, or in windows of their own.
testing::PageHostOptions library_window(const std::string& theme, bool embedded = true) {
  testing::PageHostOptions options =
      testing::embedded_reader_options([theme, embedded](persistence::settings::Settings& settings) {
        settings.ui.theme = theme;
        settings.ui.language = "en";
        settings.ui.single_window = embedded;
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

// From the program's start: Tab to All Comics, Return, the arrows to the card `name`.
void focus_card(PageHost& host, std::string_view name);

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

// The card whose title the focus frame surrounds: its number among "Comic 000" ...; none.
std::optional<int> focused_comic(const widgets::ItemLog& log) {
  if (!log.focus_frame) return std::nullopt;
  for (const widgets::LoggedText& text : log.texts) {
    if (text.text.starts_with("Comic ") && log.focus_frame->Contains(text.rect)) {
      return std::stoi(text.text.substr(6));
    }
  }
  return std::nullopt;
}

TEST(KeyboardOnlyGrid, HomeEndAndPageDownGoThroughAGridOf300AndAWheelNotchIsAThirdOfARow) {
  PageHost host({}, library_window("light"));
  const testing::ReaderLibrary library(host.app_state());
  constexpr int kComics = 300;
  for (int i = 0; i < kComics; ++i) {
    (void)library.add(fmt::format("grid-{:03}.cbz", i), fmt::format("Comic {:03}", i));
  }
  const auto offset = [&] {
    return host.on_ui([&] {
      return dynamic_cast<LibraryView&>(*host.app().library()).comic_grid.scroll.offset();
    });
  };
  const auto card_on_screen = [&] {
    const std::optional<ImRect> frame = host.log().focus_frame;
    return frame && frame->Min.y >= 40 && frame->Max.y <= 820;
  };
  ASSERT_TRUE(host.run([&] {
    focus_card(host, "Comic 000");
    host.key(Key::kEnd);
    ASSERT_TRUE(testing::wait_for_log(
        host, [](const widgets::ItemLog& log) { return focused_comic(log) == kComics - 1; }));
    ASSERT_TRUE(host.wait_idle());
    EXPECT_TRUE(card_on_screen());
    EXPECT_GT(offset(), 0);
    host.screenshot("keyboard-light-grid-end");

    host.key(Key::kHome);
    ASSERT_TRUE(testing::wait_for_log(
        host, [](const widgets::ItemLog& log) { return focused_comic(log) == 0; }));
    ASSERT_TRUE(host.wait_idle());
    EXPECT_TRUE(card_on_screen());
    EXPECT_EQ(offset(), 0);

    // The cards of the first row: the grid's columns.
    const widgets::ItemLog first = host.log();
    const widgets::LoggedText* top = first.find_text("Comic 000");
    ASSERT_NE(top, nullptr);
    const auto columns = static_cast<int>(std::ranges::count_if(first.texts, [&](const auto& text) {
      return text.text.starts_with("Comic ") && text.rect.Min.y == top->rect.Min.y;
    }));
    ASSERT_GT(columns, 1);
    // A screenful down: the same column, whole rows of the window further, scrolled with it.
    host.key(Key::kPageDown);
    ASSERT_TRUE(testing::wait_for_log(
        host, [](const widgets::ItemLog& log) { return focused_comic(log).value_or(0) > 0; }));
    ASSERT_TRUE(host.wait_idle());
    const int after = focused_comic(host.log()).value_or(0);
    EXPECT_EQ(after % columns, 0);
    const int rows = after / columns;
    const float row = kCardHeight + kGridRowGap;
    EXPECT_GE(rows, 2);
    EXPECT_LE(static_cast<float>(rows) * row, 820);
    EXPECT_TRUE(card_on_screen());
    EXPECT_NEAR(offset(), static_cast<float>(rows) * row, row);
    host.screenshot("keyboard-light-grid-page-down");

    // One notch of the wheel over the grid, towards the user.
    host.move_to({700, 500});
    ASSERT_TRUE(host.wait_idle());
    const float before = offset();
    host.wheel(-1);
    ASSERT_TRUE(host.wait_until([&] { return offset() != before; }));
    ASSERT_TRUE(host.wait_idle());
    const float step = offset() - before;
    std::printf("wheel notch: %.0f points against grid rows of %.0f\n", step, row);
    EXPECT_GE(step * 3, row);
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

// A local source of its own holding copies of the reader fixtures' flat comic (ten pages of
// flat colours), one per name: its comics can be deleted.
class CopiedLibrary {
 public:
  CopiedLibrary(const std::shared_ptr<core::state::AppState>& app_state,
                const std::vector<std::string>& names)
      : source_(domain::entities::Source::create("Copies", folder_.path().string())) {
    if (!app_state->source_service()->source_repo().add(source_)) {
      throw std::runtime_error("cannot add the copies' source");
    }
    for (const std::string& name : names) {
      fs::copy_file(fs::path(TOLVANE_COMIC_FIXTURES_DIR) / "reader" / "flat.cbz", file(name));
      const domain::entities::Comic comic =
          domain::entities::Comic::create(source_.id, name + ".cbz", name);
      if (!app_state->comic_repo().insert_many({comic})) {
        throw std::runtime_error("cannot store a copy's comic");
      }
      ids_[name] = comic.id;
    }
  }

  [[nodiscard]] fs::path file(const std::string& name) const { return folder_.path() / (name + ".cbz"); }
  [[nodiscard]] const std::string& id(const std::string& name) const { return ids_.at(name); }

 private:
  platform::testing::TempDir folder_;
  domain::entities::Source source_;
  std::map<std::string, std::string> ids_;
};

// From the program's start: Tab to All Comics, Return, the arrows to the card `name`.
void focus_card(PageHost& host, std::string_view name) {
  ASSERT_TRUE(host.wait_idle());
  ASSERT_TRUE(host.tab_until(
      [](const widgets::ItemLog& log) { return testing::focus_on_text(log, "All Comics"); }));
  host.key(Key::kReturn);
  ASSERT_TRUE(testing::wait_for_log(
      host, [&](const widgets::ItemLog& log) { return testing::shows_text(log, name); }));
  bool on_card = false;
  for (int presses = 0; presses < kArrowLimit && !on_card; ++presses) {
    host.key(Key::kRight);
    ASSERT_TRUE(host.wait_idle());
    on_card = testing::focus_on_text(host.log(), name);
  }
  ASSERT_TRUE(on_card) << "the arrows did not reach the card " << name;
}

// Presses `key` until the focus is on the menu entry `label`; whether it got there.
bool arrow_to_entry(PageHost& host, Key key, std::string_view label) {
  for (int presses = 0; presses < kArrowLimit; ++presses) {
    if (testing::focus_on(host.log(), ItemKind::kMenuEntry, label)) return true;
    host.key(key);
    if (!host.wait_idle()) return false;
  }
  return testing::focus_on(host.log(), ItemKind::kMenuEntry, label);
}

bool no_menu(const widgets::ItemLog& log) {
  return std::ranges::none_of(log.items, [](const widgets::LoggedItem& item) {
    return item.kind == ItemKind::kMenuEntry;
  });
}

template <typename Function>
auto on_reader(PageHost& host, const std::string& id, Function&& look) {
  return host.on_ui([&] {
    const auto found = host.app().readers().find(id);
    using Result = std::invoke_result_t<Function, reader::ReaderView&>;
    if (found == host.app().readers().end()) return Result{};
    auto guard = found->second->lock();
    return look(dynamic_cast<reader::ReaderView&>(*(**guard)));
  });
}

// The reader of `id` has its pages laid out.
bool pages_shown(PageHost& host, const std::string& id) {
  return on_reader(host, id, [](reader::ReaderView& view) {
    return !view.layout_loading && view.pages.size() == 10;
  });
}

// Right, three times, each turn waited for: the reader of `id` on its fourth page.
void turn_three_pages(PageHost& host, const std::string& id) {
  for (int page = 1; page <= 3; ++page) {
    host.key(Key::kRight);
    ASSERT_TRUE(host.wait_until([&] {
      return on_reader(host, id, [&](reader::ReaderView& view) { return view.current_page == page; });
    })) << "page " << page;
  }
}

TEST_P(KeyboardOnly, CardMenusByShiftF10AndTheMenuKeyAndAReaderWindowsHiddenTitleBarShownByTab) {
  const std::string theme = GetParam();
  PageHost host({}, library_window(theme, false));
  const CopiedLibrary library(host.app_state(), {"Alpha", "Beta"});
  const std::string alpha = library.id("Alpha");
  const std::string shot = "keyboard-" + theme + "-own-";
  const auto favorite = [&] {
    return host.on_ui([&] {
      const auto comic = host.app_state()->comic_repo().get_by_id(alpha);
      return comic && comic->is_favorite;
    });
  };

  ASSERT_TRUE(host.run([&] {
    const testing::XProbe probe;
    focus_card(host, "Alpha");
    host.screenshot(shot + "card");

    // Shift+F10: the card's menu, its first entry focused; the arrows go down and back up.
    host.shift_key(Key::kF10);
    ASSERT_TRUE(testing::wait_for_log(host, [](const widgets::ItemLog& log) {
      return testing::focus_on(log, ItemKind::kMenuEntry, "Add to Favorites");
    }));
    host.screenshot(shot + "card-menu");
    host.key(Key::kDown);
    ASSERT_TRUE(host.wait_idle());
    EXPECT_FALSE(testing::focus_on(host.log(), ItemKind::kMenuEntry, "Add to Favorites"));
    ASSERT_TRUE(arrow_to_entry(host, Key::kUp, "Add to Favorites"));
    host.key(Key::kReturn);
    EXPECT_TRUE(host.wait_until(favorite));
    // The menu gone, the focus is back on its card.
    EXPECT_TRUE(testing::wait_for_log(host, [](const widgets::ItemLog& log) {
      return no_menu(log) && testing::focus_on_text(log, "Alpha");
    }));

    // The Menu key on the next card: Delete, and the alert's Delete by Return.
    host.key(Key::kRight);
    ASSERT_TRUE(testing::wait_for_log(
        host, [](const widgets::ItemLog& log) { return testing::focus_on_text(log, "Beta"); }));
    host.key(Key::kMenu);
    ASSERT_TRUE(testing::wait_for_log(host, [](const widgets::ItemLog& log) {
      return testing::focus_on(log, ItemKind::kMenuEntry, "Add to Favorites");
    }));
    ASSERT_TRUE(arrow_to_entry(host, Key::kDown, "Delete Comic"));
    host.screenshot(shot + "delete-entry");
    host.key(Key::kReturn);
    ASSERT_TRUE(testing::wait_for_log(host, [](const widgets::ItemLog& log) {
      return testing::shows_text(log, "Delete this comic?") &&
             testing::focus_on(log, ItemKind::kActionButton, "Delete");
    }));
    host.screenshot(shot + "delete-alert");
    host.key(Key::kReturn);
    EXPECT_TRUE(host.wait_until([&] { return !fs::exists(library.file("Beta")); }));
    // The card gone, the focus is on its neighbour.
    EXPECT_TRUE(testing::wait_for_log(host, [](const widgets::ItemLog& log) {
      return !testing::shows_text(log, "Beta") && testing::focus_on_text(log, "Alpha");
    }));
    host.screenshot(shot + "deleted");

    // Return reads Alpha in a window of its own, which takes the keyboard.
    host.key(Key::kReturn);
    std::optional<Window> window;
    ASSERT_TRUE(host.wait_until([&] {
      window = probe.window_with_net_name("Tolvane — Alpha");
      return window && probe.focused() == *window && pages_shown(host, alpha);
    }));
    const auto reader_shot = [&](const std::string& name) {
      EXPECT_TRUE(probe.save_png(probe.geometry(*window), "screenshots/" + shot + name + ".png"));
    };
    const auto look = [&](auto&& what) { return on_reader(host, alpha, what); };
    turn_three_pages(host, alpha);
    // The turns hid the title bar.
    EXPECT_TRUE(host.wait_until([&] {
      return look([](reader::ReaderView& view) { return view.title_bar_height == 0; });
    }));
    reader_shot("reader-turned");

    // Tab shows the bar with the focus on its first button, bookmarks (no back button in a
    // window of its own, no chapter list for a comic of one chapter).
    host.key(Key::kTab);
    EXPECT_TRUE(host.wait_until([&] {
      return look([](reader::ReaderView& view) { return view.title_visible && view.title_bar_height == 40; });
    }));
    reader_shot("reader-title-bar");
  }));
}

TEST_P(KeyboardOnly, TheEmbeddedReadersTitleBarByTabThePageMenuByShiftF10AndTheFocusBackOnTheCard) {
  const std::string theme = GetParam();
  PageHost host({}, library_window(theme));
  const CopiedLibrary library(host.app_state(), {"Alpha"});
  const std::string alpha = library.id("Alpha");
  const std::string shot = "keyboard-" + theme + "-embedded-";
  platform::testing::TempDir saved;
  host.home().dialogs()->answer_save(saved.path() / "page.png");

  ASSERT_TRUE(host.run([&] {
    focus_card(host, "Alpha");
    host.key(Key::kReturn);
    ASSERT_TRUE(host.wait_until([&] { return reader_open(host) && pages_shown(host, alpha); }));
    turn_three_pages(host, alpha);
    // Space turns forward too.
    host.key(Key::kLeft);
    ASSERT_TRUE(host.wait_until([&] {
      return on_reader(host, alpha, [](reader::ReaderView& view) { return view.current_page == 2; });
    }));
    host.key(Key::kSpace);
    ASSERT_TRUE(host.wait_until([&] {
      return on_reader(host, alpha, [](reader::ReaderView& view) { return view.current_page == 3; });
    }));
    ASSERT_TRUE(host.wait_until([&] {
      return host.pixel_near(kPageCentre, testing::flat_page_colour(4), 2) &&
             on_reader(host, alpha, [](reader::ReaderView& view) { return view.title_bar_height == 0; });
    }));
    host.screenshot(shot + "turned");

    // Shift+F10 with no control focused: the page menu at the page's middle, Save Image focused.
    host.shift_key(Key::kF10);
    ASSERT_TRUE(testing::wait_for_log(host, [](const widgets::ItemLog& log) {
      return testing::focus_on(log, ItemKind::kMenuEntry, "Save Image");
    }));
    const std::optional<widgets::LoggedItem> entry = host.find(ItemKind::kMenuEntry, "Save Image");
    ASSERT_TRUE(entry.has_value());
    // At the page's middle, within the menu's padding.
    EXPECT_NEAR(entry->rect.Min.x, kPageCentre.x, 16);
    host.screenshot(shot + "page-menu");
    host.key(Key::kReturn);
    EXPECT_TRUE(host.wait_until([&] { return fs::exists(saved.path() / "page.png"); }));
    EXPECT_TRUE(testing::wait_for_log(host, no_menu));
    EXPECT_FALSE(host.log().focus_frame.has_value());

    // Shift+Tab from the page shows the bar, the focus on the last control; Tab goes round to
    // the first, the back button.
    host.shift_key(Key::kTab);
    ASSERT_TRUE(host.wait_until([&] {
      return on_reader(host, alpha, [](reader::ReaderView& view) { return view.title_bar_height == 40; });
    }));
    ASSERT_TRUE(host.wait_idle());
    // The last control of the window has the focus; Tab goes round to the first.
    ASSERT_TRUE(host.log().focus_frame.has_value());
    host.key(Key::kTab);
    ASSERT_TRUE(testing::wait_for_log(host, [](const widgets::ItemLog& log) {
      return testing::focus_on(log, ItemKind::kIconButton, "Back to Library");
    }));
    EXPECT_TRUE(frame_on_screen(host, testing::palette_of(theme)));
    host.screenshot(shot + "title-bar");
    // The arrows move the focus along the bar, not the pages.
    host.key(Key::kRight);
    ASSERT_TRUE(host.wait_idle());
    EXPECT_FALSE(testing::focus_on(host.log(), ItemKind::kIconButton, "Back to Library"));
    EXPECT_TRUE(on_reader(host, alpha, [](reader::ReaderView& view) { return view.current_page == 3; }));

    // Escape leaves the reader; the focus is back on the card, and Return opens it again.
    host.key(Key::kEscape);
    ASSERT_TRUE(host.wait_until([&] { return !reader_open(host); }));
    EXPECT_TRUE(testing::wait_for_log(
        host, [](const widgets::ItemLog& log) { return testing::focus_on_text(log, "Alpha"); }));
    host.screenshot(shot + "back-on-card");
    host.key(Key::kReturn);
    EXPECT_TRUE(host.wait_until([&] { return reader_open(host); }));
  }));
}

INSTANTIATE_TEST_SUITE_P(Themes, KeyboardOnly, ::testing::Values("light", "dark"));

}  // namespace
}  // namespace tolvane::ui::library
