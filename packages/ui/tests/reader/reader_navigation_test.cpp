/*
 * Drives a ReaderView with navigation commands and checks the page it lands on and the work each
 * move sets off: layouts, preloads, progress saves and reading time. A test opens a comic through
 * the kit, steps the view until its layout has arrived, and then calls the handlers directly. Time
 * is under the tests' control: the kit's clock moves by hand, and delayed tasks wait at a gate
 * until a test opens it, so timers can be counted before they run. The short real sleeps give an
 * unwanted extra load or write the chance to show up before its absence is checked.
 */
#include <algorithm>

#include <gtest/gtest.h>

#include "platform/testing/eventually.hpp"
#include "ui/reader/reader_view.hpp"
#include "ui/testing/reader_test_kit.hpp"

namespace tolvane::ui::reader {
namespace {

using namespace std::chrono_literals;
using navigation::NavigationCommand;
using persistence::settings::ReadingMode;
using platform::testing::eventually;
using testing::ReaderTestKit;
using enum navigation::NavigationCommand;

// A place in the comic as the tests compare it: the zero-based page plus the half shown. Both are
// checked together because a half step changes only the flag.
struct Position {
  std::int32_t page;
  bool second_half;
  friend bool operator==(const Position&, const Position&) = default;
};

// Found by GoogleTest through argument-dependent lookup, so a failed comparison prints the page
// and half instead of raw bytes. It has to stay in the same namespace as Position.
std::ostream& operator<<(std::ostream& out, const Position& p) {
  return out << "page " << p.page << (p.second_half ? " (second half)" : "");
}

TEST(ReaderNavigation, WidePagesAreStepsOfTwoHalvesInSinglePageModeOnly) {
  // flat.cbz: page 4 is 1.5 wide, page 6 1.2 wide.
  struct Case {
    const char* what;
    ReadingMode mode;
    bool split;
    std::int32_t start;
    std::vector<NavigationCommand> commands;
    // One entry for each command: the loop reads after[i] for every index of commands, so the two
    // lists must have the same length.
    std::vector<Position> after;
  };
  // Going back from page 5 takes two steps through page 4, second half first, and a third to page
  // 3. The flag is expected to be set there too, although page 3 is not noted as wide, so a set
  // flag alone does not mean that the page is split.
  const Case cases[] = {
      {"forward through a wide page", ReadingMode::Single, true, 4, {Next, Next},
       {{4, true}, {5, false}}},
      {"back into a wide page", ReadingMode::Single, true, 5, {Previous, Previous, Previous},
       {{4, true}, {4, false}, {3, true}}},
      {"1.2 is not split", ReadingMode::Single, true, 6, {Next}, {{7, false}}},
      {"split off", ReadingMode::Single, false, 4, {Next}, {{5, false}}},
      {"double-page mode", ReadingMode::Double, true, 4, {Next}, {{5, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReaderTestKit kit;
    std::unique_ptr<ReaderView> view = kit.open(kit.add_comic("flat.cbz", "Flat", c.start));
    view->settings.reading_mode = c.mode;
    view->settings.split_wide_images = c.split;
    ASSERT_TRUE(kit.step_until_read(*view));
    for (std::size_t i = 0; i < c.commands.size(); ++i) {
      // Both values are taken before the command, and the refresh flag is cleared, so whatever is
      // seen afterwards comes from this one command.
      const auto save_at = view->progress_save_at;
      const std::int32_t page = view->current_page;
      view->layout_refreshed = false;
      view->handle_navigation(c.commands[i]);
      EXPECT_EQ((Position{view->current_page, view->wide_second_half}), c.after[i]) << i;
      if (view->current_page == page) {
        // A half step: no page change, no save, no animation.
        EXPECT_EQ(view->progress_save_at, save_at);
        EXPECT_TRUE(view->layout_refreshed);
      }
    }
  }
}

TEST(ReaderNavigation, ChapterStepsStopAtBothEndsAndLandOnTheRightPage) {
  ReaderTestKit kit;
  const std::string id = kit.add_comic("chapters", "Chapters");
  // The bookmark belongs to Chapter 2, so the reader's list must be empty while Chapter 1 is shown
  // and hold one entry as soon as the chapter changes.
  ASSERT_TRUE(kit.state()->bookmark_service().bookmark_repo().add(
      domain::entities::ReaderBookmark::create(id, "Chapter 2", "local:/x.png", "")));
  std::unique_ptr<ReaderView> view = kit.open(id);
  ASSERT_TRUE(kit.step_until_read(*view));
  ASSERT_EQ(view->chapters,
            (std::vector<std::string>{"Chapter 1", "Chapter 2", "Chapter 3"}));
  EXPECT_EQ(view->current_chapter, "Chapter 1");
  EXPECT_TRUE(view->chapter_bookmarks.empty());

  // Before the first page: nothing, not even a layout request.
  std::uint64_t generation = view->layout_generation;
  view->handle_navigation(Previous);
  view->handle_navigation(PreviousChapter);
  // Each layout request raises the generation, so an equal number proves that neither command
  // asked for one.
  EXPECT_EQ(view->layout_generation, generation);
  EXPECT_EQ(view->current_chapter, "Chapter 1");

  // Past the last page: the next chapter, from its first page.
  view->go_to_page(2, false);
  // Fills in state that belongs to the old chapter: the open chapter list, a page texture, a
  // failed image and a margin entry. The step below must drop all of it, while the paper textures
  // kept in the same store survive.
  view->show_chapters = true;
  view->page_textures.upload(kit.textures(), "page|up_off|1x1", {1, 1, {0, 0, 0, 255}});
  view->failed_images = {{"x", "broken"}};
  view->page_margins[1] = std::nullopt;
  view->handle_navigation(Next);
  EXPECT_EQ(view->current_chapter, "Chapter 2");
  // The pending value holds the direction of the change, 1 forward and -1 backward. It decides
  // whether the arriving layout starts at the first or the last page.
  EXPECT_EQ(view->pending_chapter, 1);
  EXPECT_FALSE(view->show_chapters);
  EXPECT_EQ(view->page_textures.animation_frame("page|up_off|1x1"), nullptr);
  EXPECT_NE(view->page_textures.animation_frame(paper_texture_key("natural_paper")), nullptr);
  EXPECT_TRUE(view->failed_images.empty());
  EXPECT_TRUE(view->page_margins.empty());
  EXPECT_EQ(view->chapter_bookmarks.size(), 1u);
  EXPECT_EQ(view->current_page, 2);  // the old pages stay until the layout comes
  ASSERT_TRUE(kit.step_until_read(*view));
  EXPECT_EQ(view->current_page, 0);
  EXPECT_EQ(view->pages[0].uri.find("Chapter 2") != std::string::npos, true);

  // Before its first page: back to the last page of the chapter before, first half.
  view->handle_navigation(Previous);
  ASSERT_TRUE(kit.step_until_read(*view));
  EXPECT_EQ(view->current_chapter, "Chapter 1");
  EXPECT_EQ(view->current_page, 2);
  EXPECT_FALSE(view->wide_second_half);

  // The last chapter's last page leads nowhere.
  view->handle_navigation(NextChapter);
  // The layout has to arrive before the next chapter step; it ends the pending state and brings in
  // the pages of the new chapter.
  ASSERT_TRUE(kit.step_until_read(*view));
  view->handle_navigation(NextChapter);
  ASSERT_TRUE(kit.step_until_read(*view));
  EXPECT_EQ(view->current_chapter, "Chapter 3");
  view->handle_navigation(Last);
  // Taken after the jump to the last page, so Next would have to leave the chapter and both
  // commands are measured from the same number.
  generation = view->layout_generation;
  view->handle_navigation(Next);
  view->handle_navigation(NextChapter);
  EXPECT_EQ(view->layout_generation, generation);
  EXPECT_EQ(view->current_chapter, "Chapter 3");

  // A chapter name the list does not hold: no chapter steps at all.
  view->current_chapter = "elsewhere";
  view->handle_navigation(PreviousChapter);
  EXPECT_EQ(view->layout_generation, generation);
  EXPECT_FALSE(view->pending_chapter);
}

// With ten pages the valid range is 0 to 9, so 400 becomes 9 and -4 becomes 0. Moving to the page
// already shown does nothing unless force is set; then preload, save and layout refresh all run
// again.
TEST(ReaderNavigation, GoToPageClampsAndForceRepeatsTheMove) {
  ReaderTestKit kit;
  std::unique_ptr<ReaderView> view = kit.open(kit.add_comic("flat.cbz", "Flat", 3));
  ASSERT_TRUE(kit.step_until_read(*view));
  view->go_to_page(400, false);
  EXPECT_EQ(view->current_page, 9);
  view->go_to_page(-4, false);
  EXPECT_EQ(view->current_page, 0);

  const std::uint64_t preloads = view->preload_counter->load();
  // Clears what the two moves above left behind; otherwise the check for no save would see their
  // due time.
  view->progress_save_at.reset();
  view->layout_refreshed = false;
  view->go_to_page(0, false);
  EXPECT_EQ(view->preload_counter->load(), preloads);
  EXPECT_FALSE(view->progress_save_at);

  view->title_visible = true;
  view->go_to_page(0, true);
  EXPECT_EQ(view->preload_counter->load(), preloads + 1);
  EXPECT_TRUE(view->layout_refreshed);
  EXPECT_FALSE(view->title_visible);
  ASSERT_TRUE(view->progress_save_at);
  // Exact equality works because nothing advances the kit's clock between the move and this check.
  EXPECT_EQ(*view->progress_save_at, kit.clock().now() + 500ms);
}

TEST(ReaderPreload, OnlyTheLastOfQuickTurnsDecodesItsWindowThreePagesAtOnce) {
  ReaderTestKit kit;
  std::unique_ptr<ReaderView> view = kit.open(kit.add_comic("pages-500-stored.cbz", "Many", 100));
  ASSERT_TRUE(kit.step_until_read(*view));
  ASSERT_EQ(view->pages.size(), 500u);
  // Five turns lead from page 100 to 105, only 40 ms apart on the kit's clock, so each comes well
  // within the 300 ms preload delay of the one before.
  for (int turn = 0; turn < 5; ++turn) {
    kit.clock().advance(40ms);
    view->handle_navigation(Next);
  }
  // The layout's own preload and progress save and one of each per turn wait; no margin
  // analysis without trimming.
  ASSERT_TRUE(eventually([&] { return kit.gate().waiting() == 12; }));
  EXPECT_EQ(view->preload_generation, 0u);
  const std::vector<std::chrono::steady_clock::duration> delays = kit.gate().delays();
  // Six of each kind: one from the opening layout and five from the turns, which together make the
  // 12 waiting tasks.
  EXPECT_EQ(std::count(delays.begin(), delays.end(), 300ms), 6);
  EXPECT_EQ(std::count(delays.begin(), delays.end(), kProgressSaveDelay), 6);
  testing::ProviderCalls& zip = kit.calls("zip");
  const int opens = zip.opens;
  // The peak is reset so that loads made while opening do not count. The hold must be in place
  // before the gate opens, or pages could finish loading before three are seen waiting.
  zip.most_opening = 0;
  zip.hold.hold();
  kit.gate().open();
  // Three pages load at once: the fourth waits for one of them to end.
  ASSERT_TRUE(eventually([&] { return zip.hold.waiting() == 3; }));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(zip.opens - opens, 3);
  zip.hold.release();
  // Pages 99 to 111 around page 105.
  ASSERT_TRUE(eventually([&] { return zip.opens - opens >= 13 && zip.opening == 0; }));
  // Further frames must not load the window again. It spans 111 - 99 + 1 = 13 pages, six on either
  // side of page 105, so the count has to stay at 13.
  for (int i = 0; i < 50; ++i) (void)view->update(kit.textures(), std::nullopt);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(zip.opens - opens, 13);
  EXPECT_EQ(zip.most_opening, 3);
}

TEST(ReaderPreload, MarginsFollowThePageWhileTrimmingIsOn) {
  ReaderTestKit kit;
  std::unique_ptr<ReaderView> view = kit.open(kit.add_comic("chapters", "Chapters"));
  // Set before the layout arrives, so the first position already starts a margin preload and
  // brings the generation to 1; the page turn makes it 2.
  view->settings.trim_white_borders = true;
  ASSERT_TRUE(kit.step_until_read(*view));
  EXPECT_EQ(view->preload_generation, 1u);
  view->handle_navigation(Next);
  EXPECT_EQ(view->preload_generation, 2u);
  // The decode, the margin preload and the progress save of each position.
  ASSERT_TRUE(eventually([&] { return kit.gate().waiting() == 6; }));
  kit.gate().open();
  // One entry for each of the chapter's three pages. Frames have to run here, since the results
  // reach page_margins through the view's event queue.
  ASSERT_TRUE(kit.step_until(*view, [&] { return view->page_margins.size() == 3; }));
}

// Reads the row again on every call, so a test sees what is stored now. The id must exist, because
// the result is dereferenced unchecked.
domain::entities::Comic row(const ReaderTestKit& kit, const std::string& id) {
  return *kit.state()->comic_repo().get_by_id(id);
}

TEST(ReaderProgress, QuickTurnsWriteOnceAfterTheLastAndKeepTheRestOfTheRow) {
  ReaderTestKit kit;
  const std::string id = kit.add_comic("pages-500-stored.cbz", "Many");
  std::unique_ptr<ReaderView> view = kit.open(id);
  ASSERT_TRUE(kit.step_until_read(*view));
  // Set elsewhere after opening: must survive every save.
  domain::entities::Comic changed = row(kit, id);
  changed.is_favorite = true;
  ASSERT_TRUE(kit.state()->comic_repo().update(changed));
  ASSERT_TRUE(kit.state()->comic_repo().update_thumbnails({{"/covers/set.webp", id}}));

  for (int turn = 0; turn < 20; ++turn) {
    kit.clock().advance(50ms);
    view->handle_navigation(Next);
    (void)view->update(kit.textures(), std::nullopt);
  }
  // No frame writes it, however late: the save waits on its own timer.
  kit.clock().advance(10s);
  (void)view->update(kit.textures(), std::nullopt);
  // The frame clears the due time but writes nothing: the stored page is still 0 and no reading
  // time is set until the gate lets the timers end.
  EXPECT_FALSE(view->progress_save_at);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(row(kit, id).current_page, 0u);
  EXPECT_FALSE(row(kit, id).last_read_time);
  const std::vector<std::chrono::steady_clock::duration> delays = kit.gate().delays();
  // At least 20, one for each turn; the opening layout may add its own.
  EXPECT_GE(std::count(delays.begin(), delays.end(), kProgressSaveDelay), 20);

  // Every timer ends at once, without a frame; only the last turn's save writes.
  kit.gate().open();
  ASSERT_TRUE(eventually([&] { return row(kit, id).current_page == 20; }));
  // Leaves time for the timers of the earlier turns, which all ended together, to overwrite page
  // 20 if they were not discarded.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(row(kit, id).current_page, 20u);
  const domain::entities::Comic saved = row(kit, id);
  EXPECT_EQ(saved.read_progress, navigation::read_progress(20, 0, 1, 500));
  EXPECT_TRUE(saved.last_read_time);
  EXPECT_TRUE(saved.is_favorite);
  EXPECT_EQ(saved.thumbnail_path, "/covers/set.webp");

  // The last save at close.
  view->go_to_page(42, false);
  view->close();
  // Read without waiting, so close has to write the position before it returns.
  EXPECT_EQ(row(kit, id).current_page, 42u);
  EXPECT_TRUE(row(kit, id).is_favorite);
}

TEST(ReaderProgress, NothingIsSavedWhileAChapterIsPendingOrWithoutPages) {
  ReaderTestKit kit;
  const std::string id = kit.add_comic("chapters", "Chapters", 1);
  {
    std::unique_ptr<ReaderView> view = kit.open(id);
    ASSERT_TRUE(kit.step_until_read(*view));
    // The save the opening layout asked for is dropped by the chapter change.
    view->handle_navigation(NextChapter);
    EXPECT_FALSE(view->progress_save_at);
    view->handle_navigation(Previous);  // on the old pages
    EXPECT_FALSE(view->progress_save_at);
    kit.gate().open();
    std::this_thread::sleep_for(100ms);
    view->close();
  }
  EXPECT_FALSE(row(kit, id).last_read_time);
  {
    std::unique_ptr<ReaderView> empty = kit.open(kit.add_comic("missing.cbz", "Gone"));
    ASSERT_TRUE(kit.step_until_read(*empty));
    EXPECT_TRUE(empty->pages.empty());
  }
  for (const domain::entities::Comic& comic : kit.state()->comic_repo().get_all()) {
    EXPECT_FALSE(comic.last_read_time) << comic.name;
  }
}

TEST(ReaderReadingTime, WholeSecondsAreRecordedAndTheRestCarriesOver) {
  ReaderTestKit kit;
  const std::string id = kit.add_comic("flat.cbz", "Flat");
  const auto& sessions = kit.state()->reading_session_repo();
  {
    std::unique_ptr<ReaderView> view = kit.open(id);
    ASSERT_TRUE(kit.step_until_read(*view));
    for (const auto at : {600ms, 600ms, 800ms}) {
      kit.clock().advance(at);
      view->handle_navigation(Next);
    }
    ASSERT_TRUE(eventually([&] { return sessions.get_total_duration() == 2; }));
    // 0.7 s after the last turn: less than a second left, nothing more.
    kit.clock().advance(700ms);
    view->close();
  }
  // Gives a late write from close time to land, so that the total of 2 is known to be final.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(sessions.get_total_duration(), 2u);
}

}  // namespace
}  // namespace tolvane::ui::reader
