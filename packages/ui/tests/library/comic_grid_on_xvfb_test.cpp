// The real library window under Xvfb: the comic pages show the cards of the library, and a person
// at the pointer opens series and comics and detects series.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/services/series_grouping.hpp"
#include "library_fixture.hpp"
#include "platform/logging/log_capture.hpp"
#include "platform/testing/temp_dir.hpp"
#include "ui/library/library_view.hpp"
#include "ui/library/sidebar.hpp"
#include "ui/testing/library_page_host.hpp"
#include "ui/testing/fake_shell_views.hpp"
#include "ui/testing/page_host.hpp"
#include "ui/testing/xvfb_display.hpp"
#include "ui/texts/ui_text.hpp"

namespace tolvane::ui::library {
namespace {

using domain::entities::Comic;
using testing::PageHost;
using testing::PageHostOptions;
using widgets::ItemKind;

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
  const theme::ThemePalette& palette = testing::palette_of(theme);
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

// A small library of named rows: a series of two, three loose volumes of one title, two loose
// comics, one of them read yesterday.
struct Shelf {
  std::string series_id;
  std::vector<std::string> members;
  std::vector<std::string> volumes;
  std::string alpha;
  std::string beta;
};

Shelf fill_shelf(const core::state::AppState& app_state) {
  const auto source = domain::entities::Source::create("Shelf", "/srv/shelf");
  EXPECT_TRUE(app_state.source_service()->source_repo().add(source).has_value());
  std::vector<Comic> comics;
  const auto add = [&](const std::string& name) {
    comics.push_back(Comic::create(source.id, name + ".cbz", name));
    return comics.back().id;
  };
  Shelf shelf;
  shelf.members = {add("Saga One"), add("Saga Two")};
  for (const char* name : {"Tide Vol. 1", "Tide Vol. 2", "Tide Vol. 3"}) {
    shelf.volumes.push_back(add(name));
  }
  shelf.alpha = add("Alpha");
  shelf.beta = add("Beta");
  comics[2].last_read_time = domain::entities::utc_now() - std::chrono::hours(24);
  EXPECT_TRUE(app_state.comic_repo().insert_many(comics).has_value());
  const auto series = app_state.series_repo()->create("Saga");
  EXPECT_TRUE(series.has_value());
  shelf.series_id = series.value_or(domain::entities::Series{}).id;
  for (const std::string& id : shelf.members) {
    EXPECT_TRUE(app_state.series_repo()->add_comic(shelf.series_id, id).has_value());
  }
  return shelf;
}

// How the test's series detection runs: held until released, or throwing.
struct Detection {
  std::mutex mutex;
  std::condition_variable released_cv;
  bool released = false;
  std::atomic<bool> throws = false;

  persistence::Result<std::size_t> run(const core::state::AppState& app_state) {
    if (throws) throw std::runtime_error("grouping broke");
    std::unique_lock lock(mutex);
    released_cv.wait(lock, [this] { return released; });
    return detect_library_series(app_state);
  }
  void release() {
    {
      std::lock_guard lock(mutex);
      released = true;
    }
    released_cv.notify_all();
  }
};

// The centre of the card whose title is `title` in the last frame, left of the sidebar's edge
// excluded; none when no such card is drawn.
std::optional<ImVec2> card_of(const PageHost& host, std::string_view title) {
  for (const widgets::LoggedText& text : host.log().texts) {
    if (text.text == title && text.rect.Min.x > kSidebarWidth) return text.rect.GetCenter();
  }
  return std::nullopt;
}

bool sidebar_click(PageHost& host, LibraryPage page) {
  const std::string label(texts::ui_text(page_title_key(page)).view());
  return testing::click_sidebar_entry(host, label);
}

TEST_P(ComicGridOnXvfb, SeriesOpenComicsOpenAndSeriesAreDetected) {
  const std::string theme = GetParam();
  const std::string language = theme == "light" ? "zh-CN" : "en";
  auto detection = std::make_shared<Detection>();
  std::vector<std::string> opened;
  PageHostOptions options = testing::look_options(theme, language);
  options.window_size = {1100, 720};
  options.views.make_library = [detection](update::UpdatePrompt* prompt) {
    LibraryViewOptions view_options;
    view_options.detect_series = [detection](const core::state::AppState& app_state) {
      return detection->run(app_state);
    };
    return std::make_unique<LibraryView>(prompt, std::move(view_options));
  };
  // A reader that closes in its first frame: the frame loop then refreshes the library.
  options.views.open_reader = [&](const auto&, const auto&, const std::string& comic_id,
                                  shell::Frame&) {
    opened.push_back(comic_id);
    auto log = std::make_shared<testing::FakeReaderLog>();
    log->comic_id = comic_id;
    log->open = false;
    return std::make_unique<testing::FakeReader>(std::move(log));
  };
  PageHost host({}, options);
  const Shelf shelf = fill_shelf(*host.app_state());
  const auto opened_ids = [&] { return host.on_ui([&] { return opened; }); };
  const auto view = [&]() -> LibraryView& {
    return static_cast<LibraryView&>(*host.app().library());
  };
  const auto shown = [&](std::string_view title) {
    return host.wait_until([&] { return card_of(host, title).has_value(); });
  };
  const std::string back(texts::ui_text("actions.back").view());
  const std::string detect(texts::ui_text("actions.auto_detect_series").view());

  ASSERT_TRUE(host.run([&] {
    ASSERT_TRUE(host.wait_idle());
    ASSERT_TRUE(shown("Tide Vol. 1")) << "Continue Reading lists the comic read";
    ASSERT_TRUE(sidebar_click(host, LibraryPage::kFavorites));
    ASSERT_TRUE(host.wait_until(
        [&] { return host.log().find_text(texts::ui_text("empty.no_favorites").view()); }));
    ASSERT_TRUE(host.wait_idle());
    host.screenshot("grid-no-favorites-" + theme);

    // All Comics: the series card first, its members only inside it.
    ASSERT_TRUE(sidebar_click(host, LibraryPage::kAllComics));
    ASSERT_TRUE(shown("Saga"));
    ASSERT_TRUE(shown("Alpha"));
    EXPECT_FALSE(card_of(host, "Saga One"));
    EXPECT_LT(card_of(host, "Saga")->x, card_of(host, "Alpha")->x);
    ASSERT_TRUE(host.wait_idle());
    host.screenshot("grid-series-folded-" + theme);
    host.click(*card_of(host, "Saga"));
    ASSERT_TRUE(shown("Saga One"));
    ASSERT_TRUE(shown("Saga Two"));
    EXPECT_FALSE(card_of(host, "Alpha"));
    ASSERT_TRUE(host.find(ItemKind::kIconButton, back));
    ASSERT_TRUE(host.wait_idle());
    host.screenshot("grid-series-open-" + theme);
    ASSERT_TRUE(host.click(ItemKind::kIconButton, back));
    ASSERT_TRUE(shown("Alpha"));
    EXPECT_FALSE(host.find(ItemKind::kIconButton, back));

    // A comic card opens its reader; once it closes, Continue Reading leads with the comic.
    host.click(*card_of(host, "Alpha"));
    ASSERT_TRUE(host.wait_until([&] { return opened_ids().size() == 1; }));
    EXPECT_EQ(opened_ids().front(), shelf.alpha);
    ASSERT_TRUE(sidebar_click(host, LibraryPage::kContinueReading));
    ASSERT_TRUE(shown("Alpha"));
    ASSERT_TRUE(shown("Tide Vol. 1"));
    EXPECT_LT(card_of(host, "Alpha")->x, card_of(host, "Tide Vol. 1")->x);

    // A comic deleted by anyone else goes from the grid without a refresh.
    ASSERT_TRUE(sidebar_click(host, LibraryPage::kAllComics));
    ASSERT_TRUE(shown("Beta"));
    ASSERT_TRUE(host.app_state()->comic_repo().delete_comic(shelf.beta).has_value());
    ASSERT_TRUE(host.wait_until([&] { return !card_of(host, "Beta"); }));
    EXPECT_EQ(opened_ids().size(), 1U);

    // Auto-detect: the button goes while the detection runs; the new series then shows.
    ASSERT_TRUE(host.wait_idle());
    ASSERT_TRUE(host.click(ItemKind::kIconButton, detect));
    // However long the click takes to arrive: the button goes while the detection runs.
    ASSERT_TRUE(host.wait_until([&] { return !host.find(ItemKind::kIconButton, detect); }));
    EXPECT_TRUE(host.on_ui([&] { return view().series_detection_running; }));
    ASSERT_TRUE(shown("Tide Vol. 2"));
    detection->release();
    ASSERT_TRUE(shown("Tide"));
    ASSERT_TRUE(host.find(ItemKind::kIconButton, detect));
    EXPECT_FALSE(card_of(host, "Tide Vol. 2"));
    EXPECT_FALSE(host.on_ui([&] { return view().series_detection_running; }));
    ASSERT_TRUE(host.wait_idle());
    host.screenshot("grid-series-detected-" + theme);

    // A detection that throws is logged and still gives the button back.
    platform::logging::LogCapture log("tolvane_ui::library::cards=trace");
    detection->throws = true;
    ASSERT_TRUE(host.wait_idle());
    ASSERT_TRUE(host.click(ItemKind::kIconButton, detect));
    ASSERT_TRUE(host.wait_until([&] { return log.contains("Series auto-detection panicked: "); }))
        << "detection running: " << host.on_ui([&] { return view().series_detection_running; });
    ASSERT_TRUE(host.wait_until([&] { return !host.on_ui([&] { return view().series_detection_running; }); }));
    EXPECT_TRUE(host.wait_until([&] { return host.find(ItemKind::kIconButton, detect).has_value(); }));
  }));
  const auto series = host.app_state()->series_repo()->get_all();
  ASSERT_EQ(series.size(), 2U);
  EXPECT_EQ(series[1].name, "Tide");
  std::vector<std::string> members = host.app_state()->series_repo()->get_comic_ids(series[1].id);
  std::vector<std::string> volumes = shelf.volumes;
  std::ranges::sort(members);
  std::ranges::sort(volumes);
  EXPECT_EQ(members, volumes);
}

INSTANTIATE_TEST_SUITE_P(Themes, ComicGridOnXvfb, ::testing::Values("dark", "light"));

}  // namespace
}  // namespace tolvane::ui::library
