// Splitting folder comics in the real library window under Xvfb, from the card menu as a person
// would, over a real folder tree and library file: the confirmation, what it starts, the notices
// and the grid after a split. The notices' time is a clock of the test's own.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "domain/entities/comic.hpp"
#include "domain/entities/source.hpp"
#include "persistence/testing/test_database.hpp"
#include "platform/logging/log_capture.hpp"
#include "platform/testing/temp_dir.hpp"
#include "ui/library/library_view.hpp"
#include "ui/menus/menu_events.hpp"
#include "ui/testing/library_page_host.hpp"
#include "ui/testing/page_host.hpp"
#include "ui/testing/xvfb_display.hpp"

namespace tolvane::ui::library {
namespace {

namespace fs = std::filesystem;
using domain::entities::Comic;
using testing::PageHost;
using widgets::ItemKind;
using namespace std::chrono_literals;

const fs::path kPage = fs::path(TOLVANE_COMIC_FIXTURES_DIR) / "volumes" / "Vol 1" / "001.jpg";

void page_at(const fs::path& path) {
  fs::create_directories(path.parent_path());
  fs::copy_file(kPage, path);
}

// The start of the dialog's body, its first line.
constexpr std::string_view kSevenBody = "The 7 files";
constexpr std::string_view kImageFolder =
    "This folder holds page images, so it is already a comic.";
constexpr std::string_view kFailed = "This comic cannot be split right now.";
constexpr std::string_view kThreeBooks = "Split into 3 books.";

class SplitOnXvfb : public ::testing::TestWithParam<const char*> {};

TEST_P(SplitOnXvfb, FromTheCardMenuToTheNoticeAndTheReloadedGrid) {
  const std::string theme = GetParam();
  platform::testing::TempDir folder;
  const fs::path library = fs::canonical(folder.path()) / "Library";
  for (int i = 1; i <= 7; ++i)
    page_at(library / "Seven" / ("Part " + std::to_string(i)) / "001.jpg");
  page_at(library / "Pics" / "001.jpg");
  page_at(library / "Pics" / "002.jpg");
  for (const char* child : {"A", "B", "C"}) page_at(library / "Trio" / child / "001.jpg");

  // The notices' clock stands still until the script moves it.
  std::atomic<std::int64_t> clock_ns{std::chrono::steady_clock::now().time_since_epoch().count()};
  testing::PageHostOptions options = testing::look_options(theme, "en");
  options.window_size = {1000, 700};
  options.views.make_library = [&](update::UpdatePrompt* prompt) {
    LibraryViewOptions view_options;
    view_options.monotonic_now = [&] {
      return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(clock_ns.load()));
    };
    auto view = std::make_unique<LibraryView>(prompt, std::move(view_options));
    view->page = LibraryPage::kAllComics;
    return view;
  };
  PageHost host({}, options);
  const auto& service = *host.app_state()->source_service();
  const auto& comics = host.app_state()->comic_repo();
  const domain::entities::Source source = [&] {
    domain::entities::Source made = domain::entities::Source::create("Library", library.string());
    EXPECT_TRUE(service.source_repo().add(made).has_value());
    return made;
  }();
  const Comic seven = Comic::create(source.id, "Seven", "Seven");
  const Comic pics = Comic::create(source.id, "Pics", "Pics");
  const Comic trio = Comic::create(source.id, "Trio", "Trio");
  ASSERT_TRUE(comics.insert_many({seven, pics, trio}).has_value());
  // Trio's folder is a source already, holding A: its split adds B and C and finds A.
  const auto trio_source =
      service.add_local_source((library / "Trio").string(), std::nullopt, std::nullopt);
  ASSERT_TRUE(trio_source.has_value()) << trio_source.error();
  ASSERT_TRUE(comics.insert_many({Comic::create(trio_source->id, "A", "A")}).has_value());
  const auto database = persistence::testing::open_database(host.database_path());

  platform::logging::LogCapture log("tolvane_ui=trace");
  ASSERT_TRUE(host.run([&] {
    const auto view = [&]() -> LibraryView& {
      return dynamic_cast<LibraryView&>(*host.app().library());
    };
    const auto split = [&] {
      return host.on_ui([&] { return std::pair{view().split.pending, view().split.notice}; });
    };
    const auto generation = [&] { return host.on_ui([&] { return view().refresh_generation; }); };
    const auto cover_of = [&](std::string_view name) {
      return testing::card_cover_point(host, name);
    };
    const auto shows = [&](std::string_view text) { return host.log().find_text(text) != nullptr; };
    const auto shows_line = [&](std::string_view start) {
      for (const widgets::LoggedText& text : host.log().texts) {
        if (std::string_view(text.text).starts_with(start)) return true;
      }
      return false;
    };
    const auto choose_split = [&](std::string_view name) {
      ASSERT_TRUE(host.wait_until([&] { return cover_of(name).has_value(); })) << name;
      ASSERT_TRUE(host.wait_idle());
      host.secondary_click(*cover_of(name));
      ASSERT_TRUE(host.wait_until(
          [&] { return host.find(ItemKind::kMenuEntry, "Split into Books").has_value(); }));
      ASSERT_TRUE(host.click(ItemKind::kMenuEntry, "Split into Books"));
    };
    const auto dialog_for = [&](std::string_view name, std::string_view body) {
      return host.wait_until([&] {
        return host.log().cards.size() == 1 && shows(name) && shows_line(body) &&
               shows("Split into separate books?");
      });
    };
    const auto notice_is = [&](std::string_view text) {
      return host.wait_until([&] { return split().second == std::string(text) && shows(text); });
    };
    const auto advance = [&](std::chrono::milliseconds by) {
      clock_ns += std::chrono::nanoseconds(by).count();
    };
    const auto logged = [&](std::string_view code) {
      const std::string line =
          "tolvane_ui::library::split: Split rejected: \"" + std::string(code) + "\"";
      for (const std::string& entry : log.lines()) {
        if (entry.find("DEBUG") != std::string::npos && entry.find(line) != std::string::npos)
          return true;
      }
      return false;
    };

    // Seven child folders: the dialog with 7; Cancel starts nothing.
    const std::uint64_t idle_generation = generation();
    choose_split("Seven");
    ASSERT_TRUE(dialog_for("Seven", kSevenBody));
    ASSERT_TRUE(host.wait_idle());
    host.screenshot("split-dialog-" + theme);
    ASSERT_TRUE(testing::rest_then_click_and_settle(host, ItemKind::kActionButton, "Cancel"));
    EXPECT_TRUE(host.log().cards.empty());
    EXPECT_EQ(split(),
              (std::pair{std::optional<split::PendingSplit>(), std::optional<std::string>()}));
    EXPECT_EQ(generation(), idle_generation);
    EXPECT_TRUE(comics.get_by_id(seven.id).has_value());
    EXPECT_EQ(persistence::testing::scalar(database, "SELECT COUNT(*) FROM sources"), "2");

    // A folder of images: its notice and no dialog.
    choose_split("Pics");
    ASSERT_TRUE(notice_is(kImageFolder));
    ASSERT_TRUE(host.wait_idle());
    EXPECT_TRUE(host.log().cards.empty());
    EXPECT_FALSE(split().first.has_value());
    host.screenshot("split-notice-" + theme);

    // A comic gone by the time its split was chosen.
    menus::post_menu_event("comic|no-such-comic|split");
    ASSERT_TRUE(notice_is(kFailed));
    EXPECT_TRUE(logged("not_found"));

    // Two previews: the second one's comic is the one asked about.
    choose_split("Seven");
    ASSERT_TRUE(dialog_for("Seven", kSevenBody));
    menus::post_menu_event("comic|" + trio.id + "|split");
    ASSERT_TRUE(dialog_for("Trio", "The 3 files"));
    EXPECT_FALSE(shows_line(kSevenBody));
    ASSERT_TRUE(host.wait_idle());
    // The notice shows above the dialog's backdrop, undimmed, and its button takes no click.
    const widgets::LoggedText* notice = host.log().find_text(kFailed);
    ASSERT_NE(notice, nullptr);
    const theme::ThemePalette& palette = testing::palette_of(theme);
    EXPECT_TRUE(
        host.pixel_near({notice->rect.Min.x - 6, notice->rect.GetCenter().y}, palette.surface));
    host.screenshot("split-dialog-and-notice-" + theme);
    ASSERT_TRUE(testing::rest_then_click_and_settle(host, ItemKind::kIconButton, "Close"));
    EXPECT_EQ(split().second, std::string(kFailed));
    EXPECT_EQ(host.log().cards.size(), 1U);

    // Confirming: two new comics and one present, the grid read again.
    const std::uint64_t before_split = generation();
    ASSERT_TRUE(testing::rest_then_click(host, ItemKind::kActionButton, "Split"));
    ASSERT_TRUE(notice_is(kThreeBooks));
    ASSERT_TRUE(
        host.wait_until([&] { return cover_of("B") && cover_of("C") && !cover_of("Trio"); }));
    EXPECT_GT(generation(), before_split) << "each write of the split is a new revision";
    EXPECT_FALSE(comics.get_by_id(trio.id).has_value());
    EXPECT_EQ(comics.get_by_source(trio_source->id).size(), 3U);

    // The notice goes by its close button at once, or at the first frame after its 5 seconds.
    ASSERT_TRUE(host.wait_idle());
    ASSERT_TRUE(testing::rest_then_click_and_settle(host, ItemKind::kIconButton, "Close"));
    EXPECT_FALSE(split().second.has_value());
    EXPECT_FALSE(shows(kThreeBooks));
    choose_split("Pics");
    ASSERT_TRUE(notice_is(kImageFolder));
    advance(5000ms);
    ASSERT_TRUE(host.wait_frames(2));
    EXPECT_TRUE(shows(kImageFolder)) << "gone at exactly 5 seconds";
    advance(1ms);
    ASSERT_TRUE(host.wait_frames(2));
    EXPECT_FALSE(split().second.has_value());
    EXPECT_FALSE(shows(kImageFolder));

    // A split whose last step fails in the library file: the failure notice, logged by its code.
    persistence::testing::exec(
        database, "CREATE TRIGGER keep BEFORE DELETE ON comics WHEN old.id = '" + seven.id +
                      "' BEGIN SELECT RAISE(ABORT, 'kept'); END");
    choose_split("Seven");
    ASSERT_TRUE(dialog_for("Seven", kSevenBody));
    ASSERT_TRUE(testing::rest_then_click(host, ItemKind::kActionButton, "Split"));
    ASSERT_TRUE(notice_is(kFailed));
    EXPECT_TRUE(logged("storage"));
    EXPECT_TRUE(comics.get_by_id(seven.id).has_value());
  }));
}

INSTANTIATE_TEST_SUITE_P(Themes, SplitOnXvfb, ::testing::Values("dark", "light"));

}  // namespace
}  // namespace tolvane::ui::library
