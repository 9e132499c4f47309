// The reader's title bar: the page counter and the title colour as tables, then the bar of a
// real reader drawn into an ImGui context without a window over a fake platform window, its
// buttons clicked as the pointer would click them.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/state/settings_file.hpp"
#include "platform/testing/eventually.hpp"
#include "ui/reader/reader_view.hpp"
#include "ui/reader/render.hpp"
#include "ui/testing/fake_platform_window.hpp"
#include "ui/testing/imgui_frames.hpp"
#include "ui/testing/reader_test_kit.hpp"
#include "ui/widgets/item_log.hpp"
#include "ui/widgets/widget_scope.hpp"

namespace tolvane::ui::reader {
namespace {

using persistence::settings::ReaderSettings;
using persistence::settings::ReadingMode;
using platform::testing::eventually;
using testing::FakePlatformWindow;
using theme::Color32;
using widgets::ItemKind;

// Twenty pages in spreads {0, 1}, {2, 3}, {4}, {5, 6}, ...
std::vector<PageEntry> twenty_pages() {
  std::vector<PageEntry> pages;
  for (std::uint32_t i = 0; i < 20; ++i) {
    // The first four pages pair up by i / 2, page 4 is alone in spread 2, and from page 5 on the
    // pairs start afresh at spread 3: page 6 gives 3 + 1 / 2 = 3, page 7 gives 3 + 2 / 2 = 4. Page
    // 19 gets spread 10 to itself.
    const std::uint32_t spread = i < 4 ? i / 2 : i == 4 ? 2 : 3 + (i - 5) / 2;
    pages.push_back({"p" + std::to_string(i), 0.7, i, spread});
  }
  return pages;
}

// Page indices count from zero and the text from one, so index 2 reads "3". When paired, the text
// covers the pages sharing the current page's spread: index 3 lies in spread 1 with index 2, hence
// "3 - 4", while the lone index 4 gives a single number. An index below zero counts as the first
// page.
TEST(PageCounterText, CountsPagesOrTheSpreadShown) {
  struct Case {
    const char* name;
    bool paired;
    std::int32_t page;
    const char* expected;
  };
  for (const Case c : {Case{"single", false, 2, "3 / 20"},
                       Case{"first page of a spread", true, 2, "3 - 4 / 20"},
                       Case{"second page of a spread", true, 3, "3 - 4 / 20"},
                       Case{"a spread of one page", true, 4, "5 / 20"},
                       Case{"before the first page", true, -1, "1 - 2 / 20"}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(page_counter_text(twenty_pages(), c.page, c.paired), c.expected);
  }
  // With no pages the text is "0 / 0", whatever the index and the pairing.
  EXPECT_EQ(page_counter_text({}, 0, false), "0 / 0");
  EXPECT_EQ(page_counter_text({}, 3, true), "0 / 0");
}

// Without a custom background the title takes the palette's own text colour. With one, the ink is
// chosen by the background, so these rows pair a light background with the dark palette and a dark
// one with the light palette.
TEST(TitleTextColor, StandsOutFromTheBackground) {
  struct Case {
    bool custom;
    const char* background;
    const theme::ThemePalette& palette;
    Color32 expected;
  };
  for (const Case& c : {Case{false, "#2D2D2D", theme::kDarkPalette, theme::kDarkPalette.text},
                        Case{false, "#F8F8F8", theme::kLightPalette, theme::kLightPalette.text},
                        Case{true, "#F8F8F8", theme::kDarkPalette, kTitleInkOnLight},
                        Case{true, "#2D2D2D", theme::kLightPalette, kTitleInkOnDark},
                        // An invalid text is the light fallback #F5F4ED.
                        Case{true, "night", theme::kDarkPalette, kTitleInkOnLight}}) {
    SCOPED_TRACE(c.background);
    ReaderSettings settings = ReaderSettings::defaults();
    settings.custom_background = c.custom;
    settings.background_color = c.background;
    EXPECT_EQ(title_text_color(settings, c.palette), c.expected);
  }
}

// A lone empty name gives no list, but a lone named chapter does, so counting the entries is not
// enough.
TEST(HasChapterList, NotForTheUnnamedRootAlone) {
  EXPECT_FALSE(has_chapter_list({}));
  EXPECT_FALSE(has_chapter_list({""}));
  EXPECT_TRUE(has_chapter_list({"", "a"}));
  EXPECT_TRUE(has_chapter_list({"x"}));
}

constexpr Rect kArea{0, 0, 1050, 760};

// A reader of flat.cbz whose central area is drawn frame by frame over a fake window.
class TitleBarRig {
 public:
  TitleBarRig() : view_(kit_.open(kit_.add_comic("flat.cbz", "Flat"))) {
    // A gtest ASSERT cannot be used in a constructor; the exception fails the test before a rig
    // without pages is used.
    if (!kit_.step_until_read(*view_)) throw std::runtime_error("the layout did not come");
    // The rectangle is as large as kArea, 1050 x 760, with its corner at 100, 50; the drag test
    // computes its expected position from that corner.
    window_.outer = shell::ScreenRect{100, 50, 1150, 810};
    window_.is_maximized = false;
  }

  [[nodiscard]] ReaderView& view() { return *view_; }
  [[nodiscard]] FakePlatformWindow& window() { return window_; }
  [[nodiscard]] testing::ImGuiFrames& frames() { return frames_; }
  [[nodiscard]] const widgets::ItemLog& log() const { return log_; }

  // Each call replaces the log, so lookups see the last frame alone. Tests that change the view or
  // the window need another frame before the log shows it.
  void frame() {
    log_.clear();
    // The log installed before is kept and put back after the frame, so this one records nothing
    // drawn outside it.
    widgets::ItemLog* covered = widgets::install_item_log(&log_);
    frames_.frame(
        [&] {
          step_title_bar_height(*view_);
          reader_central_area(*view_, theme::kDarkPalette, kArea, {});
        },
        {kArea.max_x, kArea.max_y});
    widgets::install_item_log(covered);
  }
  // Whether the last frame drew an icon button with the tooltip `text`.
  [[nodiscard]] bool shows(std::string_view text) const {
    return log_.find(ItemKind::kIconButton, text) != nullptr;
  }
  // A click on the middle of `at`: rest, press, release.
  void click(ImVec2 at) {
    // Each step gets a frame of its own, because ImGui has to see the pointer over the button
    // before the press, and the press before the release.
    frames_.move_to(at);
    frame();
    frames_.press();
    frame();
    frames_.release();
    frame();
  }
  // A click on the icon button `text`; false when the last frame drew none.
  bool click(std::string_view text) {
    // A fresh frame first, so that the rectangle matches the bar's present state, even when an
    // earlier click changed its buttons.
    frame();
    const widgets::LoggedItem* item = log_.find(ItemKind::kIconButton, text);
    if (item == nullptr) return false;
    // The centre is worked out before click() draws its frames, which clear the log that the item
    // was found in.
    click(item->rect.GetCenter());
    return true;
  }
  // The middle of the title as last drawn.
  [[nodiscard]] ImVec2 title_middle() {
    frame();
    const widgets::LoggedText* title = log_.find_text("Flat");
    // The point outside the area stands for a title that was not drawn; callers check for it
    // before using the position.
    return title != nullptr ? title->rect.GetCenter() : ImVec2{-1, -1};
  }

 private:
  testing::ReaderTestKit kit_;
  testing::ImGuiFrames frames_{theme::kDarkPalette, {kArea.max_x, kArea.max_y}};
  FakePlatformWindow window_;
  widgets::WidgetResources resources_;
  // The scope is built from the resources, the textures and the window, so it must stay declared
  // after them.
  widgets::WidgetScope scope_{resources_, kit_.textures(), window_};
  widgets::ItemLog log_;
  // Declared last, the view is opened once the other members exist and is destroyed before them.
  std::unique_ptr<ReaderView> view_;
};

TEST(ReaderTitleBar, ShowsTheButtonsOfItsWindowAndChapters) {
  struct Case {
    const char* name;
    bool embedded;
    std::vector<std::string> chapters;
    bool back;
    bool chapter_list;
  };
  for (const Case& c : {Case{"own window, root only", false, {""}, false, false},
                        Case{"embedded, root only", true, {""}, true, false},
                        Case{"own window, root and one", false, {"", "a"}, false, true},
                        Case{"embedded, one named", true, {"x"}, true, true}}) {
    SCOPED_TRACE(c.name);
    // A rig for each case, so that no view state carries over from the one before.
    TitleBarRig rig;
    rig.view().set_embedded(c.embedded);
    rig.view().chapters = c.chapters;
    rig.frame();
    EXPECT_EQ(rig.shows("Back to Library"), c.back);
    EXPECT_EQ(rig.shows("Chapter List"), c.chapter_list);
    for (const char* always : {"Bookmarks", "Switch to Double Page", "Settings", "Close",
                               "Maximize", "Minimize"}) {
      EXPECT_TRUE(rig.shows(always)) << always;
    }
    EXPECT_NE(rig.log().find_text("1 / 10"), nullptr);
    EXPECT_NE(rig.log().find_text("Flat"), nullptr);
  }
}

TEST(ReaderTitleBar, OpensOneSheetAtATimeAndASecondClickClosesIt) {
  TitleBarRig rig;
  ReaderView& view = rig.view();
  // Named chapters are needed here, since the bar has no "Chapter List" button without them.
  view.chapters = {"a", "b"};
  const auto open_sheets = [&] {
    return std::vector<bool>{view.show_chapters, view.show_bookmarks, view.show_settings};
  };
  struct Step {
    const char* button;
    std::vector<bool> open;
  };
  // The steps run on one reader, each starting from the sheets the last one left. The flags stand
  // for chapters, bookmarks and settings, in that order; going from "Settings" to "Chapter List"
  // swaps the sheets in one click.
  for (const Step& step : {Step{"Chapter List", {true, false, false}},
                           Step{"Bookmarks", {false, true, false}},
                           Step{"Bookmarks", {false, false, false}},
                           Step{"Settings", {false, false, true}},
                           Step{"Chapter List", {true, false, false}},
                           Step{"Chapter List", {false, false, false}}}) {
    SCOPED_TRACE(step.button);
    ASSERT_TRUE(rig.click(step.button));
    EXPECT_EQ(open_sheets(), step.open);
  }
}

// A file that cannot be opened gives an empty text, so a caller can poll before the file is
// written.
std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ReaderTitleBar, TheModeSwitchWritesTheSettingsOnceAndTurnsItsText) {
  TitleBarRig rig;
  const std::filesystem::path file = core::state::settings_path();
  ASSERT_TRUE(rig.click("Switch to Double Page"));
  EXPECT_EQ(rig.view().settings.reading_mode, ReadingMode::Double);
  // The click changes the settings in memory at once, but the file may follow later, so it is
  // polled.
  ASSERT_TRUE(eventually([&] {
    return file_text(file).find("\"Double\"") != std::string::npos;
  }));
  // The time of the first write is the reference: the frames and the pause below give a repeated
  // write the chance to change it.
  const auto written = std::filesystem::last_write_time(file);
  for (int frame = 0; frame < 5; ++frame) rig.frame();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(std::filesystem::last_write_time(file), written);
  // The button's text names the mode a click would lead to, not the one in use.
  EXPECT_TRUE(rig.shows("Switch to Single Page"));
  EXPECT_FALSE(rig.shows("Switch to Double Page"));

  ASSERT_TRUE(rig.click("Switch to Single Page"));
  EXPECT_EQ(rig.view().settings.reading_mode, ReadingMode::Single);
  EXPECT_TRUE(eventually([&] {
    return file_text(file).find("\"Single\"") != std::string::npos;
  }));
}

TEST(ReaderTitleBar, WindowButtonsSendTheirCommands) {
  using Command = FakePlatformWindow::Command;
  struct Case {
    const char* button;
    bool maximised;
    Command expected;
  };
  for (const Case& c : {Case{"Maximize", false, FakePlatformWindow::SetMaximized{true}},
                        Case{"Maximize", true, FakePlatformWindow::SetMaximized{false}},
                        Case{"Minimize", false, FakePlatformWindow::Minimize{}},
                        Case{"Close", false, FakePlatformWindow::Close{}}}) {
    SCOPED_TRACE(c.button);
    TitleBarRig rig;
    // "Maximize" keeps its text in both states; what it sends is the opposite of this flag.
    rig.window().is_maximized = c.maximised;
    ASSERT_TRUE(rig.click(c.button));
    // The whole list is compared, so a second command from the same click would fail too.
    EXPECT_EQ(rig.window().commands, std::vector<Command>{c.expected});
    EXPECT_EQ(rig.view().close_requested, std::string_view(c.button) == "Close");
  }
}

TEST(ReaderTitleBar, TheTitleMovesTheWindowWhileDraggedAndMaximisesOnADoubleClick) {
  TitleBarRig rig;
  FakePlatformWindow& window = rig.window();
  const ImVec2 title = rig.title_middle();
  ASSERT_GT(title.x, 0);
  testing::ImGuiFrames& frames = rig.frames();

  // Dragged with the pointer 12 to the right and 7 up on the screen.
  frames.move_to(title);
  rig.frame();
  frames.press();
  rig.frame();
  // The motion comes only after a frame with the button held, so the drag has already begun on the
  // title. The window's corner goes from 100, 50 to 100 + 12, 50 - 7, which is 112, 43.
  window.motion = {12, -7};
  rig.frame();
  const std::vector<FakePlatformWindow::Command> moved{FakePlatformWindow::SetOuterPosition{{112, 43}}};
  EXPECT_EQ(window.commands, moved);
  // Without an outer rectangle the drag does nothing.
  window.commands.clear();
  // The motion is still set here, so the missing rectangle is the only reason for no command.
  window.outer.reset();
  rig.frame();
  EXPECT_TRUE(window.commands.empty());
  // The motion is cleared before the release so that no further drag mixes into the double clicks.
  window.motion = {0, 0};
  frames.release();
  rig.frame();

  for (const bool maximised : {false, true}) {
    SCOPED_TRACE(maximised);
    window.commands.clear();
    window.is_maximized = maximised;
    // No idle frames come between the two clicks, which keeps them close enough in time to count
    // as a double click. The pointer still rests on the title from the drag.
    for (int click = 0; click < 2; ++click) {
      frames.press();
      rig.frame();
      frames.release();
      rig.frame();
    }
    const std::vector<FakePlatformWindow::Command> toggled{
        FakePlatformWindow::SetMaximized{!maximised}};
    // One command for the pair of clicks: a command for each click would make two.
    EXPECT_EQ(window.commands, toggled);
    // Past the double-click time, so that the next case's first click is a click of its own.
    for (int frame = 0; frame < 30; ++frame) rig.frame();
  }
}

}  // namespace
}  // namespace tolvane::ui::reader
