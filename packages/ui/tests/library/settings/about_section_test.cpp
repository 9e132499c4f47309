// The settings page's About card and the open-source notices dialog in the program's real main
// window under Xvfb, driven through XTest: the update row over update hooks the test answers,
// the website and the app folder through a stand-in `xdg-open`, the dialog over this build's
// notices.

#include "ui/library/settings/about_section.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/state/app_version.hpp"
#include "platform/testing/scoped_env.hpp"
#include "ui/library/library_view.hpp"
#include "ui/library/notices/notices_document.hpp"
#include "ui/library/notices/notices_dialog.hpp"
#include "ui/testing/library_page_host.hpp"
#include "ui/testing/page_host.hpp"
#include "ui/testing/xvfb_display.hpp"
#include "ui/texts/ui_locale.hpp"

namespace tolvane::ui::library::settings {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::PageHost;
using testing::PageHostOptions;
using update::UpdateCheckResult;
using widgets::ItemKind;

// Update hooks whose checks wait for the test's answer; the apply hook counts its calls.
class AnsweredHooks {
 public:
  // Both hooks capture `state_` by value, as a shared pointer, and not `this`, so a check still
  // waiting keeps the mutex and the queue alive even when the AnsweredHooks object has gone.
  [[nodiscard]] update::UpdateHooks hooks() const {
    return {.check = std::make_shared<const std::function<UpdateCheckResult()>>([state = state_] {
              std::unique_lock lock(state->mutex);
              // Counted before the wait, so `started()` tells of a check that has begun and is
              // still unanswered.
              ++state->started;
              // The condition is tested before sleeping, so an answer queued ahead of the check is
              // taken at once. With no answer the check blocks here, which holds the page in its
              // checking state for as long as a test wants.
              state->changed.wait(lock, [&] { return !state->answers.empty(); });
              UpdateCheckResult result = state->answers.front();
              // An answer serves one check: two checks need two calls of `answer`, and are served
              // in the order of the queue.
              state->answers.pop_front();
              return result;
            }),
            .apply = std::make_shared<const std::function<std::string()>>([state = state_] {
              std::lock_guard lock(state->mutex);
              ++state->applied;
              // The text is the reason the restart failed. It lets the program go on running after
              // the click, so that the row can be looked at afterwards.
              return std::string("no package");
            })};
  }
  // May be called before or after the check begins: the queue keeps the answer, and the
  // notification wakes a check that already sleeps.
  void answer(UpdateCheckResult result) {
    std::lock_guard lock(state_->mutex);
    state_->answers.push_back(std::move(result));
    state_->changed.notify_all();
  }
  [[nodiscard]] int started() const {
    std::lock_guard lock(state_->mutex);
    return state_->started;
  }
  [[nodiscard]] int applied() const {
    std::lock_guard lock(state_->mutex);
    return state_->applied;
  }

 private:
  // What the hooks and the test share, all of it read and written under `mutex`.
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<UpdateCheckResult> answers;
    int started = 0;
    int applied = 0;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Without hooks the page has no update row. The defaults give a dark English window wide enough
// for the About card's rows; the notices test passes other looks and sizes.
PageHostOptions settings_page(std::optional<update::UpdateHooks> hooks, std::string theme = "dark",
                              std::string language = "en", shell::SizePoints size = {1000, 860}) {
  PageHostOptions options = testing::look_options(std::move(theme), std::move(language));
  options.window_size = size;
  options.update_hooks = std::move(hooks);
  options.views.make_library = [](update::UpdatePrompt* prompt) {
    auto view = std::make_unique<LibraryView>(prompt);
    // Selected before the view is handed over, so the first frame drawn is the settings page and
    // no test has to go there through the sidebar.
    view->select_page(LibraryPage::kSettings);
    return view;
  };
  return options;
}

// The cast is unchecked: it holds because the `make_library` of `settings_page` makes a
// LibraryView. The tests call it inside `on_ui`, as the view belongs to the UI's thread.
LibraryView& view_of(PageHost& host) { return static_cast<LibraryView&>(*host.app().library()); }

// Rests the pointer on the item, clicks it, and lets the frames that take the click be drawn.
bool click(PageHost& host, ItemKind kind, std::string_view text) {
  // An item that is not there skips the hover, and the result then comes from `host.click` alone.
  // The two frames let the item be drawn under the pointer before the press.
  if (const std::optional<widgets::LoggedItem> item = host.find(kind, text)) {
    host.move_to(item->rect.GetCenter());
    host.wait_frames(2);
  }
  const bool clicked = host.click(kind, text);
  host.wait_idle();
  host.wait_frames(2);
  return clicked;
}

bool shows(PageHost& host, std::string_view text) { return host.log().find_text(text) != nullptr; }

// The first painted text that begins with `start`.
const widgets::LoggedText* text_starting(PageHost& host, std::string_view start) {
  for (const widgets::LoggedText& text : host.log().texts) {
    if (text.text.starts_with(start)) return &text;
  }
  return nullptr;
}

// Five checks start in all: one without a click, then one for each of four clicks made while no
// check runs. The click during the first check adds none, so the count at the end is 5 and not 6.
TEST(AboutCardOnHost, TheUpdateRowShowsEachResultAndOffersTheRestartOnceReady) {
  AnsweredHooks fake;
  PageHost host({}, settings_page(fake.hooks()));
  ASSERT_TRUE(host.run([&] {
    ASSERT_TRUE(host.wait_idle());
    EXPECT_TRUE(shows(host, core::state::app_version()));
    EXPECT_TRUE(shows(host, "Checking for updates…"));
    // A click while the first check runs starts none.
    ASSERT_TRUE(click(host, ItemKind::kIconButton, "Check for Updates"));
    // Still 1, as no answer is queued and the first check waits inside the hook.
    EXPECT_EQ(fake.started(), 1);

    fake.answer({UpdateCheckResult::NotInstalled{}});
    ASSERT_TRUE(host.wait_until([&] {
      return shows(host, "Cannot check: this copy is not installed (make install installs one)");
    }));

    ASSERT_TRUE(click(host, ItemKind::kIconButton, "Check for Updates"));
    EXPECT_EQ(fake.started(), 2);
    fake.answer({UpdateCheckResult::Failed{"HTTP 404 from https://x"}});
    ASSERT_TRUE(host.wait_until([&] { return shows(host, "Cannot check: HTTP 404 from https://x"); }));
    // A failure as long as a whole feed address is cut to the row, its button kept in sight.
    ASSERT_TRUE(click(host, ItemKind::kIconButton, "Check for Updates"));
    // The prefix has 32 characters, so the address has 332 before the reason is appended, far more
    // than the row can show.
    const std::string address = "https://updates.example.invalid/" + std::string(300, 'x');
    fake.answer({UpdateCheckResult::Failed{address + ": Could not resolve host"}});
    // Waits for a beginning and not for the whole text, as the end is cut off and replaced by the
    // ellipsis.
    ASSERT_TRUE(host.wait_until([&] { return text_starting(host, "Cannot check: https://"); }));
    const auto* status = text_starting(host, "Cannot check: https://");
    const auto* description = host.log().find_text("Check the official server for a newer version");
    const auto check = host.find(ItemKind::kIconButton, "Check for Updates");
    ASSERT_TRUE(status && description && check);
    EXPECT_TRUE(status->text.ends_with(widgets::kEllipsis)) << status->text;
    // From left to right the row must be description, button, status. These three comparisons fail
    // if the long status pushes the button out or runs over the description.
    EXPECT_GT(status->rect.Min.x, description->rect.Max.x);
    EXPECT_LT(check->rect.Max.x, status->rect.Min.x);
    EXPECT_GT(check->rect.Min.x, description->rect.Max.x);
    ASSERT_TRUE(host.wait_frames(2));
    host.screenshot("settings-about-long-failure");
    // Another check with a short failure, so that the translated row below can be compared as a
    // whole text.
    ASSERT_TRUE(click(host, ItemKind::kIconButton, "Check for Updates"));
    fake.answer({UpdateCheckResult::Failed{"HTTP 404 from https://x"}});
    ASSERT_TRUE(host.wait_until([&] { return shows(host, "Cannot check: HTTP 404 from https://x"); }));
    // No check runs for the new language: the same failure is drawn again with its translated
    // beginning, while the reason from the hook stays as it came.
    host.on_ui([] { texts::apply_locale("zh-CN"); });
    ASSERT_TRUE(host.wait_frames(3));
    EXPECT_TRUE(shows(host, "无法检查：HTTP 404 from https://x")) << "the error untranslated";
    EXPECT_TRUE(shows(host, "软件更新"));
    // Back to English, since the clicks that follow find their buttons by the English labels.
    host.on_ui([] { texts::apply_locale("en"); });
    ASSERT_TRUE(host.wait_frames(3));

    ASSERT_TRUE(click(host, ItemKind::kIconButton, "Check for Updates"));
    fake.answer({UpdateCheckResult::Downloaded{"3.2.3"}});
    ASSERT_TRUE(host.wait_until([&] { return shows(host, "Update available: v3.2.3, restart to apply"); }));
    // Once a version is downloaded the restart button stands in place of the check button.
    EXPECT_FALSE(host.find(ItemKind::kIconButton, "Check for Updates"));
    host.screenshot("settings-about-ready");
    ASSERT_TRUE(click(host, ItemKind::kActionButton, "Restart to Update"));
    EXPECT_EQ(fake.applied(), 1);
    EXPECT_TRUE(host.find(ItemKind::kActionButton, "Restart to Update")) << "a failed restart";
    EXPECT_EQ(fake.started(), 5);
  }));
}

// A stand-in `xdg-open`, first on PATH, writing its arguments (their count, then each).
class StubOpener {
 public:
  explicit StubOpener(const fs::path& folder) : record_(folder / "opened.txt") {
    fs::create_directories(folder / "bin");
    const fs::path stub = folder / "bin" / "xdg-open";
    // The script writes to a temporary name and then renames it, so `recorded` cannot read a
    // half-written record. The unnamed stream closes at the end of the statement, before the
    // script is made executable and run. The record's path stands in single quotes and so must not
    // hold one.
    std::ofstream(stub) << "#!/bin/sh\n{ printf '%s\\n' \"$#\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > '"
                        << record_.string() << ".tmp'\nmv '" << record_.string() << ".tmp' '"
                        << record_.string() << "'\n";
    fs::permissions(stub, fs::perms::owner_all);
    // The old PATH stays behind the stub's folder, because the script itself needs `mv` from it.
    env_.set("PATH", (folder / "bin").string() + ":" + std::getenv("PATH"));
  }
  std::vector<std::string> recorded() {
    // The opener is another process, so its record is awaited: 200 rounds of 50 ms, 10 seconds at
    // most. After that the result is an empty list, which fails the caller's comparison instead of
    // hanging it.
    for (int i = 0; i < 200 && !fs::exists(record_); ++i) std::this_thread::sleep_for(50ms);
    std::ifstream in(record_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // Removed so that the next call waits for the next opening and does not read this one again.
    fs::remove(record_);
    return lines;
  }

 private:
  fs::path record_;
  platform::testing::ScopedEnv env_;
};

TEST(AboutCardOnHost, WithoutAPromptNoUpdateRowAndTheLinksOpenTheSiteAndTheAppFolder) {
  PageHost host({}, settings_page(std::nullopt));
  // Made after the host, whose home folder it needs, and before the run in which the links are
  // clicked.
  StubOpener opener(host.home().home());
  const fs::path missing = host.home().home() / "moved" / "library";
  ASSERT_TRUE(host.run([&] {
    ASSERT_TRUE(host.wait_idle());
    EXPECT_TRUE(shows(host, "Version"));
    EXPECT_FALSE(shows(host, "Updates"));
    ASSERT_TRUE(click(host, ItemKind::kIconButton, "Website"));
    // The leading "1" is the argument count: an address or path split in two on its way would give
    // "2".
    EXPECT_EQ(opener.recorded(), (std::vector<std::string>{"1", std::string(website_url())}));
    // Points the database into a folder that does not exist yet. The button must open the folder
    // that holds the database, here `moved/library`, and create it with its parent first.
    host.on_ui([&] {
      (*host.app_state()->settings().lock())->paths.database = (missing / "tolvane.db").string();
    });
    ASSERT_TRUE(click(host, ItemKind::kIconButton, "Open"));
    EXPECT_EQ(opener.recorded(), (std::vector<std::string>{"1", missing.string()}));
    EXPECT_TRUE(fs::is_directory(missing));
  }));
}

// The package column takes 0.44 of the width, kept between 120 and 220, and the licence column
// what is left after a gap of 6, at least 80. For 424 that is 186.56 and 231.44. For 200 the share
// of 88 is raised to 120 and the remaining 74 to 80; for 1000 the share of 440 is cut to 220,
// leaving 774.
TEST(NoticesColumns, AShareOfTheWidthWithinBounds) {
  using notices::NoticesColumns;
  EXPECT_EQ(notices::notices_columns(424), (NoticesColumns{424 * 0.44F, 424 - 424 * 0.44F - 6}));
  EXPECT_EQ(notices::notices_columns(200), (NoticesColumns{120, 80}));
  EXPECT_EQ(notices::notices_columns(1000), (NoticesColumns{220, 774}));
}

// The texts of the last frame that stand inside `area`.
std::vector<std::string> texts_in(PageHost& host, const ImRect& area) {
  std::vector<std::string> found;
  for (const widgets::LoggedText& text : host.log().texts) {
    // Judged by the centre, so a line cut by the edge of the area counts when its middle is
    // inside.
    if (area.Contains(text.rect.GetCenter())) found.push_back(text.text);
  }
  return found;
}

TEST(NoticesDialogOnHost, OnlyItsCloseButtonClosesItAndEachBoxKeepsItsScroll) {
  struct Look {
    const char* theme;
    const char* language;
    shell::SizePoints size;
  };
  bool first = true;
  // The dialog's scroll lasts for the process: the look without scrolling comes first.
  for (const Look& look : {Look{"light", "zh-CN", {760, 860}}, Look{"dark", "en", {1000, 700}}}) {
    SCOPED_TRACE(look.theme);
    PageHost host({}, settings_page(std::nullopt, look.theme, look.language, look.size));
    const notices::NoticesDocument& document = notices::notices_document();
    ASSERT_GE(document.licence_texts.size(), 2u);
    ASSERT_TRUE(host.run([&] {
      ASSERT_TRUE(host.wait_idle());
      ASSERT_TRUE(click(host, ItemKind::kIconButton, texts::ui_text("settings.oss.title")));
      ASSERT_EQ(host.log().cards.size(), 1u);
      const ImRect card = host.log().cards.front();
      EXPECT_FLOAT_EQ(card.GetWidth(), 480);
      // A copy, because `package` and `licence` point into it and `package` is used again after
      // more frames have been drawn.
      const widgets::ItemLog opened = host.log();
      const widgets::LoggedText* package = opened.find_text("Package");
      const widgets::LoggedText* licence = opened.find_text("License");
      ASSERT_NE(package, nullptr) << "untranslated";
      ASSERT_NE(licence, nullptr) << "untranslated";
      const notices::NoticesColumns columns =
          notices::notices_columns(notices::kNoticesContentWidth);
      EXPECT_NEAR(licence->rect.Min.x - package->rect.Min.x, columns.package + 8, 1)
          << "the same columns at every window width";
      host.screenshot(std::string("notices-dialog-") + look.theme + "-" + look.language);

      // True for the first look alone. The `return` below leaves the lambda given to `run`, not
      // the loop, so the second look still follows.
      if (std::exchange(first, false)) {
        // The backdrop and Escape leave it open.
        host.click({10, 10});
        host.key(testing::Key::kEscape);
        ASSERT_TRUE(host.wait_frames(3));
        EXPECT_EQ(host.log().cards.size(), 1u);
        return;
      }

      // Down to the licence boxes: the wheel over the table scrolls the dialog.
      host.move_to({card.GetCenter().x, package->rect.Max.y + 60});
      // The pointer has to be over the table in a drawn frame before the wheel turns, or the
      // scroll could go elsewhere.
      ASSERT_TRUE(host.wait_frames(2));
      host.wheel(-200);
      ASSERT_TRUE(host.wait_frames(4));
      EXPECT_FALSE(host.log().find_text("Package")) << "the table scrolled away";
      // The boxes wholly in view whose texts are longer than the box, by their headings (a
      // table cell may hold the same text, in another colour).
      const widgets::ItemLog shown = host.log();
      const auto heading_of = [&](const std::string& text) -> const widgets::LoggedText* {
        for (const widgets::LoggedText& logged : shown.texts) {
          // The dark palette is right here, as the light look has already returned above.
          if (logged.text == text && logged.colour == theme::kDarkPalette.text_secondary) {
            return &logged;
          }
        }
        return nullptr;
      };
      std::vector<ImRect> boxes;
      for (const notices::NoticesLicence& entry : document.licence_texts) {
        const widgets::LoggedText* heading = heading_of(entry.heading);
        // Short licences are passed over: their boxes might have nothing to scroll, and the
        // comparison after the wheel would fail.
        if (heading == nullptr || entry.text.size() < 4000) continue;
        // The box itself is not looked up but worked out from its heading: it starts 2 below it
        // and has the fixed box height, over the card's whole width.
        const ImRect box({card.Min.x, heading->rect.Max.y + 2},
                         {card.Max.x, heading->rect.Max.y + 2 + notices::kNoticesLicenceBoxHeight});
        // The margins of 110 at the top and 28 at the bottom leave out boxes that the card's edges
        // may cut.
        if (heading->rect.Min.y > card.Min.y + 110 && box.Max.y < card.Max.y - 28) {
          boxes.push_back(box);
        }
      }
      ASSERT_GE(boxes.size(), 1u) << "a whole box in view";
      const ImRect& box = boxes.front();
      const std::vector<std::string> top = texts_in(host, box);
      // Empty when no second box is in view; the comparison with it is then skipped below.
      const std::vector<std::string> other =
          boxes.size() > 1 ? texts_in(host, boxes[1]) : std::vector<std::string>{};
      host.move_to(box.GetCenter());
      ASSERT_TRUE(host.wait_frames(2));
      host.wheel(-2);
      ASSERT_TRUE(host.wait_frames(4));
      const std::vector<std::string> scrolled = texts_in(host, box);
      EXPECT_NE(scrolled, top) << "the box scrolled, the dialog not";
      host.screenshot(std::string("notices-dialog-boxes-") + look.theme);
      if (boxes.size() > 1) {
        // A scroll of the whole dialog would have moved the texts of this box too, so their
        // staying the same shows that the wheel reached the first box alone.
        EXPECT_EQ(texts_in(host, boxes[1]), other) << "alone";
      }

      // Another page and back: the dialog again, the box where it was.
      host.on_ui([&] { view_of(host).select_page(LibraryPage::kAllComics); });
      ASSERT_TRUE(host.wait_frames(3));
      EXPECT_TRUE(host.log().cards.empty());
      host.on_ui([&] { view_of(host).select_page(LibraryPage::kSettings); });
      ASSERT_TRUE(host.wait_frames(3));
      ASSERT_EQ(host.log().cards.size(), 1u);
      // The same area holds the same texts, so both the dialog's scroll and the box's own have
      // outlived the page change.
      EXPECT_EQ(texts_in(host, box), scrolled);

      ASSERT_TRUE(click(host, ItemKind::kIconButton, "Cancel"));
      EXPECT_TRUE(host.log().cards.empty());
      // Read on the UI's thread, which is where the page changes it.
      EXPECT_FALSE(host.on_ui([&] { return view_of(host).settings_page.notices_open; }));
    }));
  }
}

}  // namespace
}  // namespace tolvane::ui::library::settings
