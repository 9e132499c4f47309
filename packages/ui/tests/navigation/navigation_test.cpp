/*
 * Checks the arithmetic behind turning pages, on page lists built in memory. A command and the
 * current page give either a target page or a step to a neighbouring chapter, and double-page mode
 * moves by the spread numbers stored in the pages. The other tests cover which spreads form pairs,
 * which pages lie around the current one, and how far a reader has come.
 */
#include "ui/navigation/navigation.hpp"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace tolvane::ui::navigation {
namespace {

// Pages numbered in list order, each in the spread given.
std::vector<PageEntry> pages_in_spreads(const std::vector<std::uint32_t>& spreads) {
  std::vector<PageEntry> pages;
  for (std::uint32_t i = 0; i < spreads.size(); ++i) {
    // The last two values are the page's index and its spread. The 0.7 is the same for all pages,
    // so no result here can depend on a difference in it.
    pages.push_back({"zip:/c.cbz!/" + std::to_string(i) + ".jpg", 0.7, i, spreads[i]});
  }
  return pages;
}

TEST(SpreadPageCounts, KeepsTheSpreadsOfExactlyTwoPages) {
  EXPECT_EQ(spread_page_counts({}), std::set<std::uint32_t>{});
  EXPECT_EQ(spread_page_counts(pages_in_spreads({0, 1, 1, 2, 2, 3})),
            (std::set<std::uint32_t>{1, 2}));
  // Three pages in one spread are no pair; the order of the list does not matter.
  EXPECT_EQ(spread_page_counts(pages_in_spreads({0, 0, 0, 1, 2, 1})),
            (std::set<std::uint32_t>{1}));
}

TEST(NavigateSpread, MovesByPagesOrSpreadsAndStepsChaptersAtTheEnds) {
  using enum NavigationCommand;
  // Spreads [0], [1, 2], [3, 4], [5].
  const std::vector<PageEntry> spreads = pages_in_spreads({0, 1, 1, 2, 2, 3});
  const std::vector<PageEntry> empty;
  struct Case {
    NavigationCommand command;
    const std::vector<PageEntry>* pages;
    std::int32_t current;
    bool double_page;
    NavigationResult expected;
  };
  // Double-page moves land on the first page of the neighbouring spread. Page 2 is in spread 1, so
  // Next gives page 3, the first of spread 2, and Previous gives page 0. From page 4 Previous
  // gives 1 and not 3, because 3 shares its spread.
  const Case cases[] = {
      {Next, &spreads, 2, true, TargetPage{3}},
      {Previous, &spreads, 2, true, TargetPage{0}},
      {First, &spreads, 2, true, TargetPage{0}},
      {Last, &spreads, 2, true, TargetPage{5}},
      {Next, &spreads, 3, true, TargetPage{5}},
      {Previous, &spreads, 3, true, TargetPage{1}},
      {Previous, &spreads, 4, true, TargetPage{1}},
      {Next, &spreads, 5, true, ChapterStep{+1}},
      {Previous, &spreads, 0, true, ChapterStep{-1}},
      // An index no page has counts as spread 0.
      {Next, &spreads, 40, true, TargetPage{1}},
      // Single-page mode steps one page, a negative page counting as 0.
      {Next, &spreads, 2, false, TargetPage{3}},
      {Previous, &spreads, 2, false, TargetPage{1}},
      {Next, &spreads, 5, false, ChapterStep{+1}},
      {Previous, &spreads, -3, false, ChapterStep{-1}},
      {Last, &spreads, 0, false, TargetPage{5}},
      {NextChapter, &spreads, 2, false, ChapterStep{+1}},
      {PreviousChapter, &spreads, 2, true, ChapterStep{-1}},
      // With no pages only chapter steps are left.
      {Next, &empty, 0, false, ChapterStep{+1}},
      {Previous, &empty, 0, true, ChapterStep{-1}},
      {Next, &empty, 0, true, ChapterStep{+1}},
      {Last, &empty, 0, false, TargetPage{0}},
  };
  for (const Case& c : cases) {
    // Names the failing row, since all rows share one assertion.
    SCOPED_TRACE(::testing::Message() << command_name(c.command) << " from " << c.current
                                      << (c.double_page ? " double" : " single") << " of "
                                      << c.pages->size());
    EXPECT_EQ(navigate_spread(c.command, *c.pages, c.current, c.double_page), c.expected);
  }
}

TEST(PageWindow, ClipsToTheListAndIsEmptyOutsideIt) {
  const auto indexes = [](const std::vector<PageEntry>& window) {
    std::vector<std::uint32_t> out;
    for (const PageEntry& page : window) out.push_back(page.index);
    return out;
  };
  const std::vector<PageEntry> four = pages_in_spreads({0, 1, 2, 3});
  // All twenty share spread 0, so the windows below can come only from positions and not from
  // spreads.
  const std::vector<PageEntry> twenty = pages_in_spreads(std::vector<std::uint32_t>(20, 0));
  EXPECT_EQ(indexes(page_window(four, 0, 6)), (std::vector<std::uint32_t>{0, 1, 2, 3}));
  // The last argument counts pages on either side: 10 - 6 = 4 up to 10 + 6 = 16, thirteen pages
  // with the current one.
  EXPECT_EQ(indexes(page_window(twenty, 10, 6)),
            (std::vector<std::uint32_t>{4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
  EXPECT_EQ(indexes(page_window(twenty, 19, 3)), (std::vector<std::uint32_t>{16, 17, 18, 19}));
  // An index just past the end or below zero gives nothing; it is not moved to the nearest page.
  EXPECT_TRUE(page_window(twenty, 20, 6).empty());
  EXPECT_TRUE(page_window(twenty, -1, 6).empty());
  EXPECT_TRUE(page_window({}, 0, 6).empty());
}

TEST(ReadProgress, CountsChaptersAndPagesAndFinishesNearTheEnd) {
  struct Case {
    std::uint32_t page, chapter, chapters, pages, expected;
  };
  // Progress runs from 0 to 10000 and counts the current page as read: page 4 of 10 in chapter 2
  // of 4 gives (2 + 5/10) / 4, or 6250. Results are rounded, so 598/600 becomes 9967, which is
  // still short of finished. With no chapters or no pages the result is 0 instead of a division by
  // zero.
  const Case cases[] = {
      {0, 0, 1, 20, 500},       {9, 0, 1, 20, 5000},  {19, 0, 1, 20, 10000},
      {4, 2, 4, 10, 6250},      {598, 0, 1, 600, 10000},  // 9983 counts as finished
      {597, 0, 1, 600, 9967},   {0, 0, 3, 1, 3333},   {0, 2, 3, 1, 10000},
      {3, 0, 0, 10, 0},         {3, 0, 2, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "page " << c.page << " chapter " << c.chapter << " of "
                                      << c.chapters << " x " << c.pages);
    EXPECT_EQ(read_progress(c.page, c.chapter, c.chapters, c.pages), c.expected);
  }
}

}  // namespace
}  // namespace tolvane::ui::navigation
