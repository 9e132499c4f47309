// Turning a reader's pages by keyboard, wheel and page menu in the real main window under Xvfb,
// with XTest input; the page on the screen is told by its flat colour. The page menu's
// screenshots go to screenshots/viewer-menu-*.png.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include "ui/passwords/password_prompt.hpp"
#include "ui/reader/page_menu.hpp"
#include "ui/reader/reader_view.hpp"
#include "ui/reader/viewer.hpp"
#include "ui/testing/forwarding_reader.hpp"
#include "ui/testing/library_page_host.hpp"
#include "ui/testing/reader_page_host.hpp"
#include "ui/testing/reader_test_kit.hpp"

namespace tolvane::ui::reader {
namespace {

using namespace std::chrono_literals;
using persistence::settings::ReadingMode;
using persistence::settings::Settings;
using testing::flat_page_colour;
using testing::Key;
using testing::PageHost;
using widgets::ItemKind;

// The main window is 900 x 600 points: a 60 x 90 page fills the height, x 250 to 650.
const ImVec2 kCentre{450, 300};

// What the frame loop did to a reader: its menu choices as ids, and the passes that got Right.
struct ReaderRecord {
  struct RightPass {
    int downs = 0;
    int repeats = 0;
    std::int32_t page_before = 0;
    std::int32_t page_after = 0;
  };
  struct Choice {
    std::string id;
    // The menu had closed in an earlier pass by the time the choice came.
    bool menu_closed_before = false;
  };
  std::vector<Choice> choices;
  std::vector<RightPass> right_passes;
};

// The program's reader, recorded on its way through the frame loop.
class RecordingReader final : public testing::ForwardingReader {
 public:
  RecordingReader(std::unique_ptr<reader::ReaderView> reader, std::shared_ptr<ReaderRecord> record)
      : ForwardingReader(std::move(reader)), record_(std::move(record)) {}

  void render(shell::Frame& frame, const theme::ThemePalette& palette) override {
    ReaderRecord::RightPass pass{0, 0, reader().current_page, 0};
    for (const shell::KeyDown& down : frame.key_downs()) {
      if (down.key != GLFW_KEY_RIGHT) continue;
      ++pass.downs;
      pass.repeats += down.repeat ? 1 : 0;
    }
    reader().render(frame, palette);
    pass.page_after = reader().current_page;
    if (pass.downs > 0) record_->right_passes.push_back(pass);
  }
  void handle_page_menu_action(std::string_view action) override {
    record_->choices.push_back({"reader|" + reader().comic_id() + "|" + std::string(action),
                                reader().context_menu && !reader().context_menu->is_open()});
    reader().handle_page_menu_action(action);
  }

 private:
  std::shared_ptr<ReaderRecord> record_;
};

struct ReaderSetup {
  std::string comic = "flat.cbz";
  std::uint32_t page = 0;
  std::function<void(Settings&)> settings = [](Settings&) {};
  // None: the steady clock.
  std::shared_ptr<testing::ManualClock> clock;
  // Where the first page is looked for.
  ImVec2 first_page_at = kCentre;
};

// The embedded reader of the test, its record, and how the script reaches it.
class EmbeddedReader {
 public:
  EmbeddedReader(PageHost& host, std::shared_ptr<ReaderRecord> record)
      : host_(host), record_(std::move(record)) {}

  // Runs `function` with the program's reader on the UI thread.
  template <typename Function>
  auto on_reader(Function function) {
    return host_.on_ui([&] {
      const auto& readers = host_.app().readers();
      if (readers.size() != 1) throw std::runtime_error("no reader is open");
      auto guard = readers.begin()->second->lock_ignoring_poison();
      return function(dynamic_cast<RecordingReader&>(**guard).reader());
    });
  }
  // What the frame loop did, as of the next frame.
  [[nodiscard]] ReaderRecord record() {
    return host_.on_ui([&] { return *record_; });
  }
  // Until flat page `number` shows at every point of `at`.
  [[nodiscard]] bool shows(int number, const std::vector<ImVec2>& at = {kCentre}) {
    return host_.wait_until([&] {
      for (const ImVec2& point : at) {
        if (!host_.pixel_near(point, flat_page_colour(number), 2)) return false;
      }
      return true;
    });
  }
  [[nodiscard]] std::int32_t page() {
    return on_reader([](const reader::ReaderView& view) { return view.current_page; });
  }
  // Whether a page menu is pending, and whether its popup is held.
  [[nodiscard]] std::pair<bool, bool> menu() {
    return on_reader([](const reader::ReaderView& view) {
      return std::pair{view.context_menu_page.has_value(), view.context_menu.has_value()};
    });
  }

 private:
  PageHost& host_;
  std::shared_ptr<ReaderRecord> record_;
};

// Opens `setup.comic` embedded in the main window and runs `script` once its page shows. Waits
// for the page images on their way before the window goes, so that no task outlives the test.
void with_embedded_reader(const ReaderSetup& setup,
                          const std::function<void(PageHost&, EmbeddedReader&)>& script) {
  auto record = std::make_shared<ReaderRecord>();
  testing::PageHostOptions options;
  options.settings = [&](Settings& chosen) {
    chosen.ui.single_window = true;
    setup.settings(chosen);
  };
  options.views.open_reader = [record, clock = setup.clock](
                                  const std::shared_ptr<core::state::AppState>& app_state,
                                  const std::shared_ptr<platform::runtime::Runtime>& runtime,
                                  const std::string& comic_id,
                                  shell::Frame& frame) -> std::unique_ptr<shell::ReaderView> {
    ReaderEnvironment environment = program_reader_environment(frame.repaint());
    if (clock) environment.now = clock->function();
    return std::make_unique<RecordingReader>(
        reader::ReaderView::open(app_state, runtime, comic_id, frame.textures(),
                                 std::move(environment)),
        record);
  };
  PageHost host([](shell::Frame&, const auto&, const auto&, const theme::ThemePalette&) {},
                options);
  const testing::ReaderLibrary library(host.app_state());
  const std::string id = library.add(setup.comic, "Comic", setup.page);
  ASSERT_TRUE(host.run([&] {
    host.on_ui([&] { host.page_view()->choose_comic(id); });
    EmbeddedReader reader(host, record);
    ASSERT_TRUE(reader.shows(static_cast<int>(setup.page) + 1, {setup.first_page_at}));
    script(host, reader);
    EXPECT_TRUE(host.wait_until([&] {
      return host.on_ui([&] {
        for (const auto& [comic_id, shared] : host.app().readers()) {
          auto guard = shared->lock_ignoring_poison();
          const auto* view = dynamic_cast<const RecordingReader*>(guard->get());
          if (view != nullptr && !view->reader().pending_images.empty()) return false;
        }
        return true;
      });
    }));
  }));
}

TEST(ViewerInputOnXvfb, HoldingRightTurnsOnePageForEveryPressAndRepeatInOrder) {
  ReaderSetup setup;
  setup.comic = "pages-500-stored.cbz";
  with_embedded_reader(setup, [](PageHost& host, EmbeddedReader& reader) {
    host.hold_key(Key::kRight, 1500ms);
    ASSERT_TRUE(host.wait_idle());
    const ReaderRecord record = reader.record();
    int downs = 0;
    int repeats = 0;
    std::int32_t page = 0;
    for (const ReaderRecord::RightPass& pass : record.right_passes) {
      // Each pass goes on from where the last one left the reader, a page per key down.
      EXPECT_EQ(pass.page_before, page);
      EXPECT_EQ(pass.page_after - pass.page_before, pass.downs);
      page = pass.page_after;
      downs += pass.downs;
      repeats += pass.repeats;
    }
    ASSERT_GE(repeats, 2) << "the X server repeated the held key " << repeats << " times";
    EXPECT_EQ(downs, repeats + 1);
    EXPECT_EQ(reader.page(), downs);
    EXPECT_TRUE(reader.shows(downs + 1));
  });
}

TEST(ViewerInputOnXvfb, KeysDoNothingWhileASheetAPromptOrThePageMenuIsOpen) {
  struct Case {
    const char* what;
    std::function<void(reader::ReaderView&, bool open)> set;
    // The prompt's card lies over the page's middle, where the page is probed.
    bool covers_page = false;
  };
  // The prompt shows only while its request can still be answered.
  std::optional<platform::runtime::OneshotReceiver<passwords::PasswordReply>> answer;
  const std::vector<Case> cases{
      {"the chapter sheet", [](reader::ReaderView& view, bool open) { view.show_chapters = open; }},
      {"the bookmark sheet",
       [](reader::ReaderView& view, bool open) { view.show_bookmarks = open; }},
      {"the settings sheet", [](reader::ReaderView& view, bool open) { view.show_settings = open; }},
      {"a password prompt",
       [&answer](reader::ReaderView& view, bool open) {
         if (open) {
           auto [reply, receiver] = platform::runtime::make_oneshot<passwords::PasswordReply>();
           answer.emplace(std::move(receiver));
           passwords::PasswordPromptState::store(
               view.password_prompt(),
               {view.comic_id(), "Pages", "reader", std::nullopt, std::move(reply)});
         } else {
           view.password_prompt().reset();
         }
       },
       true},
      {"a page menu",
       [](reader::ReaderView& view, bool open) {
         if (open) {
           view.context_menu_page = ContextMenuPage{view.pages.front().uri, 700, 500};
         } else {
           view.context_menu_page.reset();
         }
       }},
  };
  ReaderSetup setup;
  setup.comic = "pages-500-stored.cbz";
  with_embedded_reader(setup, [&](PageHost& host, EmbeddedReader& reader) {
    int shown = 1;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      reader.on_reader([&](reader::ReaderView& view) { c.set(view, true); });
      for (const Key key : {Key::kRight, Key::kEnd, Key::kEscape}) {
        host.key(key);
        ASSERT_TRUE(host.wait_idle());
      }
      EXPECT_EQ(reader.page(), shown - 1) << c.what;
      if (!c.covers_page) {
        EXPECT_TRUE(reader.shows(shown)) << c.what;
      }
      reader.on_reader([&](reader::ReaderView& view) { c.set(view, false); });
      host.key(Key::kRight);
      ++shown;
      EXPECT_TRUE(reader.shows(shown)) << c.what << " closed";
    }
    // Home and End reach the ends; Escape closes the embedded reader.
    host.key(Key::kEnd);
    EXPECT_TRUE(reader.shows(500));
    host.key(Key::kHome);
    EXPECT_TRUE(reader.shows(1));
    host.key(Key::kEscape);
    EXPECT_TRUE(host.wait_until([&] { return host.on_ui([&] { return host.app().readers().empty(); }); }));
  });
}

TEST(ViewerInputOnXvfb, PageKeysTurnPagesOnlyWhileNoControlHasTheKeyboardFocus) {
  ReaderSetup setup;
  setup.comic = "pages-500-stored.cbz";
  with_embedded_reader(setup, [](PageHost& host, EmbeddedReader& reader) {
    // Tab gives a title bar button the focus; the page keys then leave the page where it is.
    ASSERT_TRUE(host.tab_until([](const widgets::ItemLog& log) { return log.focus_frame.has_value(); }));
    for (const Key key : {Key::kRight, Key::kLeft, Key::kDown, Key::kPageDown, Key::kEnd}) {
      host.key(key);
      ASSERT_TRUE(host.wait_idle());
    }
    EXPECT_EQ(reader.page(), 0);
    EXPECT_TRUE(host.log().focus_frame.has_value());
    // A click (on the page's right part: the next page) takes the focus away; the keys are the
    // page's again.
    host.click({850, 300});
    EXPECT_TRUE(reader.shows(2));
    EXPECT_FALSE(host.log().focus_frame.has_value());
    host.key(Key::kRight);
    EXPECT_TRUE(reader.shows(3));
    host.key(Key::kEnd);
    EXPECT_TRUE(reader.shows(500));
  });
}

TEST(ViewerInputOnXvfb, SpaceOrReturnOnAFocusedTitleBarButtonOpensItsSheetAndEscapeClosesIt) {
  struct Case {
    Key key;
    const char* button;
    bool ReaderView::*sheet;
  };
  const std::vector<Case> cases{{Key::kReturn, "Bookmarks", &ReaderView::show_bookmarks},
                                {Key::kSpace, "Settings", &ReaderView::show_settings}};
  ReaderSetup setup;
  setup.comic = "pages-500-stored.cbz";
  with_embedded_reader(setup, [&](PageHost& host, EmbeddedReader& reader) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.button);
      ASSERT_TRUE(host.tab_until([&](const widgets::ItemLog& log) {
        return testing::focus_on(log, ItemKind::kIconButton, c.button);
      }));
      host.key(c.key);
      ASSERT_TRUE(host.wait_idle());
      EXPECT_TRUE(reader.on_reader([&](const ReaderView& view) { return view.*c.sheet; }));
      host.screenshot(std::string("reader-keyboard-sheet-") + c.button);
      // Escape closes the sheet, not the reader.
      host.key(Key::kEscape);
      ASSERT_TRUE(host.wait_idle());
      EXPECT_FALSE(reader.on_reader([&](const ReaderView& view) { return view.*c.sheet; }));
      EXPECT_EQ(reader.page(), 0);
    }
    // With no sheet open, Escape closes the embedded reader, the focus on its title bar or not.
    host.key(Key::kEscape);
    EXPECT_TRUE(host.wait_until([&] { return host.on_ui([&] { return host.app().readers().empty(); }); }));
  });
}

TEST(ViewerInputOnXvfb, TwoWheelNotchesWithinATenthOfASecondTurnOnePage) {
  const auto clock = std::make_shared<testing::ManualClock>();
  ReaderSetup setup;
  setup.clock = clock;
  // A turn's slide would stand still on the held clock.
  setup.settings = [](Settings& settings) {
    // Neither a slide nor the bar's hiding asks for frames of its own.
    settings.reader.page_animation = persistence::settings::PageAnimation::Off;
    settings.reader.auto_hide_title_bar = false;
  };
  with_embedded_reader(setup, [&](PageHost& host, EmbeddedReader& reader) {
    // Past the reader's wait for its window size to settle, which asks for frames meanwhile.
    clock->advance(1s);
    host.move_to(kCentre);
    ASSERT_TRUE(host.wait_idle());
    // Both notches reach the reader while its clock stands still.
    host.wheel(2);
    EXPECT_TRUE(reader.shows(2));
    ASSERT_TRUE(host.wait_idle());
    EXPECT_EQ(reader.page(), 1);
    // A tenth of a second on: one notch turns one page, either way.
    clock->advance(150ms);
    host.wheel(1);
    EXPECT_TRUE(reader.shows(3));
    ASSERT_TRUE(host.wait_idle());
    EXPECT_EQ(reader.page(), 2);
    clock->advance(150ms);
    host.wheel(-1);
    EXPECT_TRUE(reader.shows(2));
    ASSERT_TRUE(host.wait_idle());
    EXPECT_EQ(reader.page(), 1);
  });
}

// A spread of pages 1 and 2, left to right: page 1 at x 50 to 450, page 2 at 450 to 850.
void open_menu_on_right_page(PageHost& host, EmbeddedReader& reader) {
  host.secondary_click({650, 300});
  ASSERT_TRUE(host.wait_until([&] { return host.find(ItemKind::kMenuEntry, "Set as Cover").has_value(); }));
  EXPECT_EQ(reader.menu(), (std::pair{true, true}));
}

ReaderSetup spread_setup() {
  ReaderSetup setup;
  setup.settings = [](Settings& settings) { settings.reader.reading_mode = ReadingMode::Double; };
  setup.first_page_at = {250, 300};
  return setup;
}

TEST(ViewerInputOnXvfb, ARightClickOnASpreadsRightPageOpensThePageMenuThereAndAChoiceReachesTheReader) {
  with_embedded_reader(spread_setup(), [](PageHost& host, EmbeddedReader& reader) {
    ASSERT_TRUE(reader.shows(2, {{650, 300}}));
    open_menu_on_right_page(host, reader);
    const auto [uri, ids] = reader.on_reader([](const reader::ReaderView& view) {
      std::vector<std::string> entry_ids;
      for (const menus::MenuEntry& entry : view.context_menu->entries()) {
        entry_ids.push_back(entry.id);
      }
      return std::pair{view.context_menu_page->uri == view.pages[1].uri, entry_ids};
    });
    EXPECT_TRUE(uri) << "the menu is not for the right page";
    const std::string id = reader.on_reader([](const reader::ReaderView& view) { return view.comic_id(); });
    EXPECT_EQ(ids, (std::vector<std::string>{"reader|" + id + "|save", "reader|" + id + "|bookmark",
                                             "reader|" + id + "|cover"}));
    // The entries in order, the first at the pointer.
    const auto save = host.find(ItemKind::kMenuEntry, "Save Image");
    const auto bookmark = host.find(ItemKind::kMenuEntry, "Add to Bookmark");
    const auto cover = host.find(ItemKind::kMenuEntry, "Set as Cover");
    ASSERT_TRUE(save && bookmark && cover);
    EXPECT_LT(save->rect.Min.y, bookmark->rect.Min.y);
    EXPECT_LT(bookmark->rect.Min.y, cover->rect.Min.y);
    EXPECT_NEAR(save->rect.Min.x, 650, 24);
    EXPECT_NEAR(save->rect.Min.y, 300, 24);
    ASSERT_TRUE(host.wait_idle());
    std::filesystem::create_directories("screenshots");
    EXPECT_TRUE(host.screenshot("viewer-menu-dark-en"));

    ASSERT_TRUE(host.click(ItemKind::kMenuEntry, "Add to Bookmark"));
    ASSERT_TRUE(host.wait_until([&] { return !reader.record().choices.empty(); }));
    ASSERT_TRUE(host.wait_idle());
    const ReaderRecord record = reader.record();
    ASSERT_EQ(record.choices.size(), 1U);
    EXPECT_EQ(record.choices[0].id, "reader|" + id + "|bookmark");
    EXPECT_TRUE(record.choices[0].menu_closed_before);
    EXPECT_EQ(reader.menu(), (std::pair{false, false}));
  });
}

TEST(ViewerInputOnXvfb, EscapeOrAClickOutsideClosesThePageMenuAndRightTurnsAgain) {
  with_embedded_reader(spread_setup(), [](PageHost& host, EmbeddedReader& reader) {
    ASSERT_TRUE(reader.shows(2, {{650, 300}}));
    const std::vector<std::function<void()>> dismissals{
        [&] { host.key(Key::kEscape); },
        // In the zone that turns forward: the click closes the menu and does nothing else.
        [&] { host.click({870, 500}); },
    };
    // Spreads: pages 1 and 2, 3 and 4, then the wide page 5 alone.
    const std::vector<std::pair<int, ImVec2>> after{{3, {250, 300}}, {5, kCentre}};
    for (std::size_t i = 0; i < dismissals.size(); ++i) {
      open_menu_on_right_page(host, reader);
      const std::int32_t page = reader.page();
      dismissals[i]();
      ASSERT_TRUE(host.wait_idle());
      EXPECT_EQ(reader.menu(), (std::pair{false, false})) << i;
      EXPECT_EQ(reader.page(), page) << i;
      EXPECT_FALSE(host.find(ItemKind::kMenuEntry, "Save Image").has_value()) << i;
      host.key(Key::kRight);
      EXPECT_TRUE(reader.shows(after[i].first, {after[i].second})) << i;
    }
    EXPECT_TRUE(reader.record().choices.empty());
    EXPECT_EQ(host.on_ui([&] { return host.app().readers().size(); }), 1U);
  });
}

// A touchpad tap's press and release reach the program in one batch: each one turns a page,
// shown in the frames that take the tap without any further input (the script asks for none).
// Back and forth between two pages whose images are loaded, so that no load asks for a frame.
TEST(ViewerInputOnXvfb, TwentyInstantClicksTurnTwentyPagesEachShownWithoutFurtherInput) {
  ReaderSetup setup;
  setup.settings = [](Settings& settings) {
    // Neither a slide nor the bar's hiding asks for frames of its own.
    settings.reader.page_animation = persistence::settings::PageAnimation::Off;
    settings.reader.auto_hide_title_bar = false;
  };
  with_embedded_reader(setup, [](PageHost& host, EmbeddedReader& reader) {
    const ImVec2 forward{870, 300};
    const ImVec2 back{30, 300};
    for (int turn = 1; turn <= 20; ++turn) {
      SCOPED_TRACE(turn);
      const bool forth = turn % 2 == 1;
      host.move_to(forth ? forward : back);
      ASSERT_TRUE(host.wait_idle());
      host.instant_click(forth ? forward : back);
      // Polled on the screen, asking for no frame: only those the tap brings can show it.
      EXPECT_TRUE(testing::wait_until(
          [&] { return host.pixel_near(kCentre, flat_page_colour(forth ? 2 : 1), 2); }, 1s));
      EXPECT_EQ(reader.page(), forth ? 1 : 0);
    }
  });
}

TEST(ViewerInputOnXvfb, ThePageMenuReadsInTheLanguageAndTheme) {
  struct Case {
    const char* theme;
    const char* language;
    const char* label;
  };
  for (const Case& c : {Case{"light", "en", "Add to Bookmark"}, Case{"dark", "zh-CN", "添加到书签"},
                        Case{"light", "zh-CN", "添加到书签"}}) {
    ReaderSetup setup = spread_setup();
    setup.settings = [&c](Settings& settings) {
      settings.reader.reading_mode = ReadingMode::Double;
      settings.ui.theme = c.theme;
      settings.ui.language = c.language;
    };
    with_embedded_reader(setup, [&](PageHost& host, EmbeddedReader&) {
      host.secondary_click({650, 300});
      EXPECT_TRUE(host.wait_until([&] { return host.find(ItemKind::kMenuEntry, c.label).has_value(); }))
          << c.theme << " " << c.language;
      // The log is written before the frame reaches the screen.
      ASSERT_TRUE(host.wait_idle());
      std::filesystem::create_directories("screenshots");
      EXPECT_TRUE(host.screenshot(std::string("viewer-menu-") + c.theme + "-" + c.language));
      host.key(Key::kEscape);
    });
  }
}

// A reader drawn by the test itself into the host's page, with no window for popup menus.
TEST(ViewerInputOnXvfb, WithoutAMenuWindowTheInWindowMenuOpensAtThePointer) {
  std::unique_ptr<reader::ReaderView> view;
  std::optional<std::string> comic;
  PageHost host(testing::self_drawn_reader(view, comic));
  const testing::ReaderLibrary library(host.app_state());
  const std::string id = library.add("flat.cbz", "Comic", 1);
  ASSERT_TRUE(host.run([&] {
    host.on_ui([&] { comic = id; });
    const auto shows = [&](int number) {
      return host.wait_until([&] { return host.pixel_near(kCentre, flat_page_colour(number), 2); });
    };
    const auto pending = [&] {
      return host.on_ui([&] {
        return std::pair{view->context_menu_page.has_value(), view->context_menu.has_value()};
      });
    };
    // The menu sizes itself in its first frame, which may log its first entry alone.
    const auto menu_drawn = [&] {
      return host.find(ItemKind::kActionButton, "Save Image").has_value() &&
             host.find(ItemKind::kActionButton, "Set as Cover").has_value();
    };
    ASSERT_TRUE(shows(2));

    host.secondary_click({500, 300});
    ASSERT_TRUE(host.wait_until(menu_drawn));
    EXPECT_EQ(pending(), (std::pair{true, false}));
    const auto save = host.find(ItemKind::kActionButton, "Save Image");
    EXPECT_NEAR(save->rect.Min.x, 512, 2);
    EXPECT_NEAR(save->rect.Min.y, 312, 2);
    EXPECT_TRUE(host.find(ItemKind::kActionButton, "Add to Bookmark").has_value());
    EXPECT_TRUE(host.find(ItemKind::kActionButton, "Set as Cover").has_value());
    ASSERT_TRUE(host.wait_idle());
    std::filesystem::create_directories("screenshots");
    EXPECT_TRUE(host.screenshot("viewer-menu-in-window"));

    // Outside, in the zone that turns back: the menu goes and the page stays.
    host.click({100, 500});
    ASSERT_TRUE(host.wait_idle());
    EXPECT_EQ(pending(), (std::pair{false, false}));
    EXPECT_FALSE(host.find(ItemKind::kActionButton, "Save Image").has_value());
    EXPECT_EQ(host.on_ui([&] { return view->current_page; }), 1);

    // A button takes the page; so does Escape.
    host.secondary_click({500, 300});
    ASSERT_TRUE(host.wait_until([&] { return host.find(ItemKind::kActionButton, "Set as Cover").has_value(); }));
    ASSERT_TRUE(host.click(ItemKind::kActionButton, "Set as Cover"));
    ASSERT_TRUE(host.wait_idle());
    EXPECT_EQ(pending(), (std::pair{false, false}));
    host.secondary_click({500, 300});
    ASSERT_TRUE(host.wait_until(menu_drawn));
    host.key(Key::kEscape);
    ASSERT_TRUE(host.wait_idle());
    EXPECT_EQ(pending(), (std::pair{false, false}));
    EXPECT_TRUE(shows(2));

    EXPECT_TRUE(host.wait_until([&] { return host.on_ui([&] { return view->pending_images.empty(); }); }));
    host.on_ui([&] { view.reset(); });
  }));
}

}  // namespace
}  // namespace tolvane::ui::reader
