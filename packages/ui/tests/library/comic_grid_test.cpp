/*
 * Tests the library's comic grid at three levels: the column arithmetic, the data built for one
 * view, and the live view that decides when to build it. The first fixture calls build_grid_data
 * directly on a generated library and compares the result with what the repositories say. The
 * second draws frames of a LibraryView whose query hook counts builds, can hold them at a gate,
 * can mark an answer as stale and records which thread frees it. Its tests change the page, the
 * open series or the refresh generation, draw frames until no query runs, then compare query
 * counts, SQL statement counts and painted texts. The hook and the deleters run away from the test
 * thread, so what they share with it is atomic or under a mutex.
 */
#include "ui/library/comic_grid.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "core/testing/app_state_test_home.hpp"
#include "library_fixture.hpp"
#include "persistence/testing/statement_counter.hpp"
#include "ui/library/library_view.hpp"
#include "ui/library/sidebar.hpp"
#include "ui/testing/widget_frames.hpp"
#include "ui/widgets/item_log.hpp"

namespace tolvane::ui::library {
namespace {

using domain::entities::Comic;
using theme::kDarkPalette;

// The rows fit columns = floor((width + 16) / 156), at least 1, and gap = (width + 16) / columns -
// 140, at least 16. Width 1000 gives 1016 / 156 = 6.5, so 6 columns, and 1016 / 6 - 140 = 29.333.
// Width 100 would give no column and a negative gap, so both lower limits apply.
TEST(GridGeometry, ColumnsAndGapsFollowTheWidth) {
  const struct {
    float width;
    std::size_t columns;
    float gap;
  } cases[] = {{100, 1, 16}, {140, 1, 16}, {296, 2, 16}, {1000, 6, 29.333F}, {1200, 7, 33.714F}};
  for (const auto& c : cases) {
    const GridGeometry geometry = GridGeometry::of(c.width);
    EXPECT_EQ(geometry.columns, c.columns) << c.width;
    EXPECT_NEAR(geometry.gap, c.gap, 0.01) << c.width;
  }
}

class GridData : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fixed seed keeps the generated library the same from run to run.
    auto library = fixtures::library::make_library(
        {.folder = home_.home() / "generated", .comics = 500, .series = 25, .pictures = 12,
         .seed = 5});
    // A failure here also skips the test body, which would otherwise use a null app_state_.
    ASSERT_TRUE(library.has_value()) << library.error();
    persistence::settings::Settings settings = home_.default_settings();
    settings.paths.database = library->database_path;
    app_state_ = home_.app_state(settings);
  }

  [[nodiscard]] std::shared_ptr<const ComicGridData> data(
      ComicSection section, std::optional<std::string> open_series = std::nullopt) const {
    // The refresh generation stays 0 because nothing is cached here: each call builds anew. The
    // cast relies on ComicSection and LibraryPage giving the same number to the same page.
    return build_grid_data(*app_state_, {std::move(open_series), 0, section,
                                         static_cast<LibraryPage>(section)});
  }

  // Declared before app_state_ and so destroyed after it: the home outlasts this fixture's hold on
  // the state that uses it.
  core::testing::AppStateTestHome home_;
  std::shared_ptr<core::state::AppState> app_state_;
};

TEST_F(GridData, AllComicsFoldsSeriesFirstAndListsMembersOnlyInThem) {
  const auto all = data(ComicSection::kAllComics);
  const auto series = app_state_->series_repo()->get_all();
  // The order must match too, since the item indices checked below point into this vector.
  ASSERT_EQ(all->series, series);
  ASSERT_TRUE(all->show_series);
  ASSERT_FALSE(all->is_empty);
  std::size_t loose = 0;
  for (std::size_t i = 0; i < all->items.size(); ++i) {
    const GridItem& item = all->items[i];
    // Items come in two runs: first one card for each series, where item i points at series i,
    // then the loose comics, whose index points into comics instead.
    if (i < series.size()) {
      EXPECT_EQ(item, (GridItem{GridItemKind::kSeries, i}));
      continue;
    }
    ASSERT_EQ(item.kind, GridItemKind::kComic);
    EXPECT_FALSE(all->members.contains(all->comics[item.index].id));
    ++loose;
  }
  // Each comic is either a loose card or a member of a series. With 500 comics of which 120 were
  // members, 380 loose cards would be expected; a comic dropped or shown twice breaks the sum.
  EXPECT_EQ(loose + all->members.size(), all->comics.size());
  for (const auto& one : series) {
    const std::vector<std::string> ids = app_state_->series_repo()->get_comic_ids(one.id);
    EXPECT_EQ(all->member_counts.at(one.id), ids.size());
    const std::vector<Comic>& previews = all->previews.at(one.id);
    EXPECT_LE(previews.size(), kSeriesPreviews);
    // The first members with a cover image, in series order.
    std::vector<std::string> expected;
    for (const std::string& id : ids) {
      const auto comic = app_state_->comic_repo().get_by_id(id);
      // The limit is tested for each id, so once kSeriesPreviews ids are collected the rest are
      // passed over. Members with neither a thumbnail nor a cover path take up no place.
      if (expected.size() < kSeriesPreviews && comic && (comic->thumbnail_path || comic->cover_path)) {
        expected.push_back(id);
      }
    }
    std::vector<std::string> got;
    for (const Comic& comic : previews) got.push_back(comic.id);
    EXPECT_EQ(got, expected) << one.name;
  }
}

TEST_F(GridData, ContinueReadingAndFavoritesNeverFoldSeries) {
  const auto recent = data(ComicSection::kContinueReading);
  // An exact count, so the generated library has to hold at least kRecentLimit comics that belong
  // in this section.
  ASSERT_EQ(recent->comics.size(), kRecentLimit);
  EXPECT_TRUE(std::is_sorted(recent->comics.begin(), recent->comics.end(),
                             [](const Comic& a, const Comic& b) {
                               // Newest first; comics with equal read times may stand in either
                               // order.
                               return a.last_read_time > b.last_read_time;
                             }));
  const auto favourites = data(ComicSection::kFavorites);
  // Without a favourite in the library the loop at the end would check nothing and still pass.
  ASSERT_FALSE(favourites->comics.empty());
  for (const auto& section : {recent, favourites}) {
    EXPECT_FALSE(section->show_series);
    EXPECT_TRUE(section->series.empty());
    EXPECT_EQ(section->items.size(), section->comics.size());
  }
  for (const Comic& comic : favourites->comics) EXPECT_TRUE(comic.is_favorite);
}

TEST_F(GridData, AnOpenSeriesListsItsMembersUnderItsNameOrNothingWhenGone) {
  const auto series = app_state_->series_repo()->get_all();
  // The largest series makes the membership check cover as many comics as it can. The reference
  // points into the local series vector, which must stay unchanged while it is used.
  const auto& largest = *std::max_element(series.begin(), series.end(), [&](auto& a, auto& b) {
    return app_state_->series_repo()->get_comic_ids(a.id).size() <
           app_state_->series_repo()->get_comic_ids(b.id).size();
  });
  const auto ids = app_state_->series_repo()->get_comic_ids(largest.id);
  const auto open = data(ComicSection::kAllComics, largest.id);
  EXPECT_EQ(open->series_title, largest.name);
  EXPECT_FALSE(open->show_series);
  ASSERT_EQ(open->comics.size(), ids.size());
  // A set, because only membership is checked here and not the order of the comics.
  const std::unordered_set<std::string> wanted(ids.begin(), ids.end());
  for (const Comic& comic : open->comics) EXPECT_TRUE(wanted.contains(comic.id));

  // An id that matches no series gives an empty grid without a title, and does not fall back to
  // all comics.
  const auto gone = data(ComicSection::kAllComics, "no-such-series");
  EXPECT_FALSE(gone->series_title.has_value());
  EXPECT_TRUE(gone->is_empty);
}

TEST_F(GridData, AnEmptySeriesKeepsItsCardAndASeriesWithNoneInTheSectionShowsNothing) {
  const auto empty = app_state_->series_repo()->create("Empty shelf");
  ASSERT_TRUE(empty.has_value());
  const auto all = data(ComicSection::kAllComics);
  const auto at = std::find_if(all->series.begin(), all->series.end(),
                               [&](const domain::entities::Series& one) { return one.id == empty->id; });
  ASSERT_NE(at, all->series.end());
  // Series cards come first and in the order of the series vector, so one index serves both
  // vectors.
  const std::size_t index = static_cast<std::size_t>(at - all->series.begin());
  EXPECT_EQ(all->items[index], (GridItem{GridItemKind::kSeries, index}));
  // at() throws for a missing key, so an empty series needs an entry of its own with the value 0,
  // not just no entry.
  EXPECT_EQ(all->member_counts.at(empty->id), 0U);
  EXPECT_TRUE(all->previews.at(empty->id).empty());

  // A series of one comic that is no favourite, opened on Favorites: its name over nothing.
  const auto loose = std::find_if(all->comics.begin(), all->comics.end(), [&](const Comic& comic) {
    // The comic must be outside every series as well, so that the new series is the only one it
    // belongs to. The iterator points into all->comics, which the shared pointer keeps alive.
    return !comic.is_favorite && !all->members.contains(comic.id);
  });
  ASSERT_NE(loose, all->comics.end());
  const auto series = app_state_->series_repo()->create("Not a favourite");
  ASSERT_TRUE(series.has_value());
  ASSERT_TRUE(app_state_->series_repo()->add_comic(series->id, loose->id).has_value());
  const auto favourites = data(ComicSection::kFavorites, series->id);
  EXPECT_EQ(favourites->series_title, series->name);
  EXPECT_TRUE(favourites->comics.empty());
  EXPECT_TRUE(favourites->is_empty);
}

// The real library view over a generated library file and a real runtime, frames drawn without
// a window: when the grid reads the library, counted in statements, and what it draws meanwhile.
class GridQueries : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes before the library is made and opened, so that no statement on it runs ahead of the
    // counter.
    persistence::testing::StatementCounter::install();
    auto library = fixtures::library::make_library(
        {.folder = home_.home() / "generated", .comics = 400, .series = 20, .pictures = 12,
         .seed = 9});
    ASSERT_TRUE(library.has_value()) << library.error();
    database_ = library->database_path;
    persistence::settings::Settings settings = home_.default_settings();
    settings.paths.database = database_;
    app_state_ = home_.app_state(settings);
    auto runtime = platform::runtime::Runtime::create({.worker_threads = 2});
    ASSERT_TRUE(runtime.has_value()) << runtime.error();
    runtime_ = std::move(*runtime);
    gui_.frames.after_windows = [this] {
      // Cleared at the start of each drawing, so painted() tells of the last frame alone.
      gui_.log.clear();
      (void)view_.show(library_frame_, app_state_, runtime_, kDarkPalette);
    };
    view_.page = LibraryPage::kAllComics;
  }
  // The gate opens first: a test that ended early may have left a query waiting there, and a
  // runtime shutting down could wait for that query without end.
  void TearDown() override {
    open_gate();
    runtime_->shutdown();
  }

  // What the view's queries do: counted, and held while the gate is shut.
  LibraryViewOptions options() {
    // Accepts each cover request without loading anything, so no image work mixes with the queries
    // under test.
    LibraryViewOptions options{.send_cover_load = [](textures::ImageLoadRequest) { return true; }};
    options.grid_query = [this](const core::state::AppState& state, const GridKey& key) {
      // Counted before the gate, so that wait_for_queries can see a query that has started but is
      // still held.
      ++queries_;
      {
        std::unique_lock lock(gate_mutex_);
        gate_.wait(lock, [this] { return !gate_shut_; });
      }
      // A copy, because the built data is const and the stale mark below rewrites its names.
      auto data = std::make_unique<ComicGridData>(*build_grid_data(state, key));
      if (key.refresh_generation == stale_generation_) {
        for (Comic& comic : data->comics) comic.name = kStaleName;
        for (domain::entities::Series& series : data->series) series.name = kStaleName;
      }
      // Where each answer is freed in the end.
      return std::shared_ptr<const ComicGridData>(
          data.release(), [this, generation = key.refresh_generation](const ComicGridData* freed) {
            // Deleted before it is recorded, so a generation found in freed_on_ has already lost
            // its data. emplace keeps the first thread when several pages were read under one
            // generation.
            delete freed;
            std::lock_guard lock(freed_mutex_);
            freed_on_.emplace(generation, std::this_thread::get_id());
          });
    };
    return options;
  }
  void shut_gate() {
    std::lock_guard lock(gate_mutex_);
    gate_shut_ = true;
  }
  void open_gate() {
    {
      std::lock_guard lock(gate_mutex_);
      gate_shut_ = false;
    }
    gate_.notify_all();
  }

  void frame() { gui_.frames.frame([] {}, {1, 1}); }
  // Frames until no query runs any more.
  void settle() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    do {
      // At least one frame is drawn before querying() is asked, since it is a frame that notices a
      // change of key and starts the query.
      frame();
      if (!view_.comic_grid.querying()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while (std::chrono::steady_clock::now() < deadline);
    FAIL() << "the query did not answer";
  }
  // Frames until the running query has been started on the blocking pool.
  void wait_for_queries(int count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // This loop only sleeps, so the caller must already have drawn the frame that starts the
    // query. The count is compared exactly afterwards, so one query too many fails as well.
    while (queries_ < count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(queries_, count);
  }
  [[nodiscard]] std::uint64_t statements() const {
    return persistence::testing::StatementCounter::statements_on(database_);
  }
  // The statements one build of `key` runs.
  [[nodiscard]] std::uint64_t statements_of(const GridKey& key) const {
    // Calls build_grid_data itself and not the view's hook, so queries_ stays as it was and a shut
    // gate does not hold it. It does add to statements(), so callers take their own starting count
    // after it.
    const std::uint64_t before = statements();
    (void)build_grid_data(*app_state_, key);
    return statements() - before;
  }
  [[nodiscard]] GridKey key() const {
    // The same four values the view's current state stands for; a change in one of them is what
    // makes the grid read again.
    return {view_.open_series, view_.refresh_generation, static_cast<ComicSection>(view_.page),
            view_.page};
  }
  [[nodiscard]] std::vector<std::string> painted() const { return gui_.log.painted_texts(); }
  [[nodiscard]] bool painted(std::string_view text) const {
    return gui_.log.find_text(text) != nullptr;
  }

  inline static constexpr std::string_view kStaleName = "Stale answer";
  core::testing::AppStateTestHome home_;
  std::string database_;
  std::shared_ptr<core::state::AppState> app_state_;
  std::shared_ptr<platform::runtime::Runtime> runtime_;
  testing::WidgetFrames gui_{kDarkPalette, {1280, 820}};
  LibraryFrame library_frame_{gui_.frames.context(), gui_.window, gui_.textures, [] {},
                              [](std::chrono::steady_clock::duration) {}};
  std::atomic<int> queries_ = 0;
  // No test counts the generation up this far, so no answer is marked stale until a test sets
  // this.
  std::atomic<std::uint64_t> stale_generation_ = UINT64_MAX;
  std::mutex gate_mutex_;
  std::condition_variable gate_;
  // Read and written under gate_mutex_, so a waiting query cannot miss the change.
  bool gate_shut_ = false;
  std::mutex freed_mutex_;
  // By refresh generation: the thread that freed its answer.
  std::map<std::uint64_t, std::thread::id> freed_on_;
  // Last, so it is destroyed first: the data it still holds is then freed while freed_mutex_ and
  // freed_on_, which the deleter uses, exist.
  LibraryView view_{nullptr, options()};
};

TEST_F(GridQueries, IdleFramesAndANewWidthReadNothing) {
  settle();
  ASSERT_EQ(queries_, 1);
  const std::vector<std::string> wide = painted();
  const std::uint64_t before = statements();
  // One statement per frame would already show up as 100 here.
  for (int i = 0; i < 100; ++i) frame();
  EXPECT_EQ(statements(), before);
  EXPECT_EQ(painted(), wide);
  // Narrower: fewer cards to a row, the same data.
  ImGui::GetIO().DisplaySize = {700, 820};
  for (int i = 0; i < 5; ++i) frame();
  EXPECT_EQ(statements(), before);
  EXPECT_EQ(queries_, 1);
  // Shows that the new width really changed the drawing; otherwise the unchanged counts above
  // would prove little.
  EXPECT_NE(painted(), wide);
}

TEST_F(GridQueries, EachChangeOfRevisionPageOrSeriesReadsOnce) {
  settle();
  const std::string series = app_state_->series_repo()->get_all().front().id;
  // The cases build on each other: each starts from the page and series the one before it left, so
  // their order matters.
  const struct {
    const char* label;
    std::function<void(LibraryView&)> change;
  } cases[] = {
      {"revision", [](LibraryView& view) { ++view.refresh_generation; }},
      {"page", [](LibraryView& view) { view.page = LibraryPage::kFavorites; }},
      {"back to All Comics", [](LibraryView& view) { view.page = LibraryPage::kAllComics; }},
      {"series opened", [&](LibraryView& view) { view.open_series = series; }},
      {"series closed", [](LibraryView& view) { view.open_series.reset(); }},
      {"Continue Reading", [](LibraryView& view) { view.page = LibraryPage::kContinueReading; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const int queries = queries_;
    c.change(view_);
    // Measured before the starting count is taken, because the measuring runs the same statements.
    // If one build takes 7, the view's own read must then add exactly 7.
    const std::uint64_t expected = statements_of(key());
    const std::uint64_t before = statements();
    settle();
    // Further frames after the answer, in which a repeated read would raise both counts.
    for (int i = 0; i < 10; ++i) frame();
    EXPECT_EQ(queries_, queries + 1);
    EXPECT_EQ(statements() - before, expected);
  }
}

// Generation 0 is on screen, 1 is held at the gate, and 2 to 6 follow while it waits. Only 6 is
// read afterwards, which makes three queries and not seven.
TEST_F(GridQueries, ChangesDuringAQueryGiveOneMoreAndTheStaleAnswerIsNeverDrawn) {
  settle();
  const std::vector<std::string> shown = painted();
  ASSERT_FALSE(painted(kStaleName));
  shut_gate();
  ++view_.refresh_generation;
  // Set before the frame that starts the query, so that this answer carries the stale name and
  // would be seen if it were drawn.
  stale_generation_ = view_.refresh_generation;
  frame();
  wait_for_queries(2);
  for (int i = 0; i < 5; ++i) {
    ++view_.refresh_generation;
    frame();
    // Only the revision differs: the cards shown stay drawn.
    EXPECT_EQ(painted(), shown);
  }
  EXPECT_EQ(queries_, 2);
  open_gate();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The stale answer arrives during these frames, before the third query starts, so each one is
  // checked for its name.
  while (queries_ < 3 && std::chrono::steady_clock::now() < deadline) {
    frame();
    EXPECT_FALSE(painted(kStaleName));
  }
  settle();
  for (int i = 0; i < 10; ++i) frame();
  EXPECT_EQ(queries_, 3);
  EXPECT_FALSE(painted(kStaleName));
  // The library itself did not change, so the last read must draw the same texts as the first.
  EXPECT_EQ(painted(), shown);
}

TEST_F(GridQueries, ReplacedDataAndStaleAnswersAreFreedOffTheFrameThread) {
  settle();
  shut_gate();
  ++view_.refresh_generation;
  frame();
  wait_for_queries(2);
  // Asked while the first re-read runs: its answer comes stale.
  ++view_.refresh_generation;
  // The view now wants generation 2 while the query for 1 is still held.
  frame();
  open_gate();
  settle();
  // Copies the map under the lock, as deleters on other threads may still be adding to it.
  const auto freed = [&] {
    std::lock_guard lock(freed_mutex_);
    return freed_on_;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The answers may be freed a little after settle() returns, so their records are waited for.
  while (freed().size() < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const std::map<std::uint64_t, std::thread::id> threads = freed();
  ASSERT_EQ(threads.size(), 2U);
  // The data first shown, replaced, and the stale answer; the one on screen lives.
  EXPECT_TRUE(threads.contains(0));
  EXPECT_TRUE(threads.contains(1));
  for (const auto& [generation, thread] : threads) {
    // The test thread draws the frames, so its id is the one that must not appear.
    EXPECT_NE(thread, std::this_thread::get_id()) << generation;
  }
}

TEST_F(GridQueries, ARereadKeysTheCoversInViewByTheirFilesAsTheyAreNow) {
  settle();
  frame();
  // A half-open range, copied out of the view so that later frames cannot move it. With more items
  // than end, the last item lies outside the view.
  const auto [first, end] = view_.comic_grid.items_in_view;
  ASSERT_LT(first, end);
  const std::shared_ptr<const ComicGridData> data = build_grid_data(*app_state_, key());
  ASSERT_GT(data->items.size(), end);
  // The cover a card stands for: a comic's own, or that of a series' first preview. An empty
  // string means none, which the assertions below rule out for both cards.
  const auto cover_of = [&](const GridItem& item) -> std::string {
    if (item.kind == GridItemKind::kComic) return cover_path_of(data->comics[item.index]).value_or("");
    const auto found = data->previews.find(data->series[item.index].id);
    if (found == data->previews.end() || found->second.empty()) return "";
    return cover_path_of(found->second.front()).value_or("");
  };
  const std::string shown = cover_of(data->items[first]);
  const std::string below = cover_of(data->items.back());
  ASSERT_FALSE(shown.empty());
  ASSERT_FALSE(below.empty());
  ASSERT_TRUE(view_.comic_grid.cover_keys.knows(shown));
  ASSERT_FALSE(view_.comic_grid.cover_keys.knows(below));
  // Kept from before the file grows. The path stays the same, so a key made from the path alone
  // would not change.
  const std::string before = view_.comic_grid.cover_keys.key_of(shown);

  // The cover rewritten under its path, then the library read again.
  std::ofstream(shown, std::ios::app | std::ios::binary) << "more bytes";
  // The new generation brings the second read, after which the key has to follow the file's new
  // content.
  ++view_.refresh_generation;
  settle();
  EXPECT_TRUE(view_.comic_grid.cover_keys.knows(shown));
  EXPECT_NE(view_.comic_grid.cover_keys.key_of(shown), before);
  EXPECT_FALSE(view_.comic_grid.cover_keys.knows(below)) << "only the covers in view are read";
}

TEST_F(GridQueries, AnotherPageShowsItsTitleOverAnEmptyAreaUntilItsAnswer) {
  settle();
  const std::vector<std::string> all_comics = painted();
  shut_gate();
  view_.page = LibraryPage::kFavorites;
  frame();
  wait_for_queries(2);
  // Drawn while the query is surely held, so this frame shows the waiting state and not the
  // answer.
  frame();
  const std::vector<std::string> waiting = painted();
  // Right of the sidebar: the title bar's title, no card and no empty-state text.
  const auto in_page = [&](std::string_view text) {
    // The sidebar paints page names too, so a search of the whole frame could not tell its entry
    // from the page's title.
    return std::count_if(gui_.log.texts.begin(), gui_.log.texts.end(), [&](const widgets::LoggedText& t) {
      return t.text == text && t.rect.Min.x > kSidebarWidth;
    });
  };
  EXPECT_EQ(in_page("Favorites"), 1);
  EXPECT_EQ(in_page("All Comics"), 0);
  EXPECT_FALSE(painted("No favorites yet"));
  EXPECT_LT(waiting.size(), all_comics.size());
  open_gate();
  settle();
  // The answer adds the favourites' texts to the title and sidebar that were there while waiting.
  EXPECT_GT(painted().size(), waiting.size());
}

}  // namespace
}  // namespace tolvane::ui::library
