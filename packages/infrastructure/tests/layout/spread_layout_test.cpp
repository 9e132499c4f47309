/*
 * Checks how pages are grouped into two-page spreads, and how sampled margins are scored to tell
 * whether a blank should come before the first page. The first table turns aspect ratios into page
 * entries, lets the layout write spread numbers into them, and compares those numbers and the
 * returned count. The second feeds margins keyed by page index to the scoring function twice, once
 * for each offset, and compares the number of facing pairs. The two tests share only the NaN
 * constant, which must fall on a definite side of each comparison.
 */
#include "infrastructure/layout/spread_layout.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tolvane::infrastructure::layout {
namespace {

using ::testing::ElementsAreArray;

constexpr double kNarrow = 0.7;
constexpr double kWide = 1.4;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Builds fresh entries for each case, with the position as index. The closing 99 matches no spread
// number expected in the table.
std::vector<PageEntry> pages_of(const std::vector<double>& aspects) {
  std::vector<PageEntry> pages;
  for (std::size_t i = 0; i < aspects.size(); ++i) {
    pages.push_back(
        {"local:/p" + std::to_string(i) + ".jpg", aspects[i], static_cast<std::uint32_t>(i), 99});
  }
  return pages;
}

TEST(AssignSpreads, PairsNarrowPagesForwardAndLeavesWideOnesAlone) {
  struct Case {
    const char* what;
    std::vector<double> aspects;
    bool blank_first;
    std::vector<std::uint32_t> spreads;
    std::uint32_t count;
  };
  // The limit is an aspect of 1: exactly 1.0 still pairs, 1.0001 stands alone. A leading blank
  // takes the first half of spread 0, so five narrow pages become 0, 1 1, 2 2 instead of 0 0, 1 1,
  // 2. A wide first page fills its spread anyway, and the blank changes nothing.
  const Case cases[] = {
      {"five narrow", {kNarrow, kNarrow, kNarrow, kNarrow, kNarrow}, false, {0, 0, 1, 1, 2}, 3},
      {"five narrow, blank",
       {kNarrow, kNarrow, kNarrow, kNarrow, kNarrow},
       true,
       {0, 1, 1, 2, 2},
       3},
      {"N W N N", {kNarrow, kWide, kNarrow, kNarrow}, false, {0, 1, 2, 2}, 3},
      {"W N", {kWide, kNarrow}, false, {0, 1}, 2},
      // A narrow page before a wide one stands alone and never pairs backwards.
      {"N W", {kNarrow, kWide}, false, {0, 1}, 2},
      {"N N W N", {kNarrow, kNarrow, kWide, kNarrow}, false, {0, 0, 1, 2}, 3},
      {"wide first, blank", {kWide, kNarrow, kNarrow}, true, {0, 1, 1}, 2},
      {"one page", {kNarrow}, false, {0}, 1},
      {"one page, blank", {kNarrow}, true, {0}, 1},
      {"none", {}, false, {}, 0},
      {"none, blank", {}, true, {}, 0},
      {"square pages pair", {1.0, 1.0}, false, {0, 0}, 1},
      {"just wider than square", {1.0001, 1.0}, false, {0, 1}, 2},
      {"unknown sizes pair", {0.0, 0.0}, false, {0, 0}, 1},
      {"NaN pairs as narrow", {kNaN, kNaN}, false, {0, 0}, 1},
  };
  const TwoPageSpreadLayout layout;
  for (const auto& c : cases) {
    // Not const, because the spread numbers are written into the entries themselves.
    auto pages = pages_of(c.aspects);
    EXPECT_EQ(layout.assign_spreads(pages, c.blank_first), c.count) << c.what;
    std::vector<std::uint32_t> spreads;
    for (const auto& page : pages) spreads.push_back(page.spread);
    EXPECT_THAT(spreads, ElementsAreArray(c.spreads)) << c.what;
  }
}

// The side code stays 0 throughout, so the expected pairs must follow from the left and right
// widths alone.
MarginAnalysis margins(double left, double right) {
  return {left, right, 0, 0, 0};
}

TEST(AutoPageFillScore, CountsFacingPairsForBothOffsets) {
  const auto facing_left = margins(0.02, 0.10);   // right margin wider: a left-hand page
  const auto facing_right = margins(0.10, 0.02);  // left margin wider: a right-hand page
  const auto even = margins(0.05, 0.05);
  struct Case {
    const char* what;
    MarginSamples samples;
    std::uint32_t without_blank;  // offset 0
    std::uint32_t with_blank;     // offset 1
  };
  // Offset 0 scores the pairs (0, 1), (2, 3) and so on; offset 1 scores (1, 2), (3, 4) and so on.
  // A pair counts when its first page faces left and its second faces right. With ten alternating
  // pages offset 0 finds five pairs, while offset 1 meets each pair the wrong way round and finds
  // none.
  const Case cases[] = {
      {"empty", {}, 0, 0},
      {"pages 1 and 2 face", {{0, even}, {1, facing_left}, {2, facing_right}, {3, even}}, 0, 1},
      {"0-1 and 3-4 face",
       {{0, facing_left}, {1, facing_right}, {2, even}, {3, facing_left}, {4, facing_right}},
       1,
       1},
      {"all ten pages face in pairs",
       {{0, facing_left},
        {1, facing_right},
        {2, facing_left},
        {3, facing_right},
        {4, facing_left},
        {5, facing_right},
        {6, facing_left},
        {7, facing_right},
        {8, facing_left},
        {9, facing_right}},
       5,
       0},
      {"page 2 missing", {{1, facing_left}, {3, facing_right}}, 0, 0},
      {"page 2 without margins", {{1, facing_left}, {2, std::nullopt}}, 0, 0},
      {"a NaN margin never counts", {{1, margins(kNaN, 0.1)}, {2, facing_right}}, 0, 0},
      {"three pages: the pair (2, 3) lacks page 3", {{0, even}, {1, even}, {2, facing_left}}, 0, 0},
      {"equal margins are not wider", {{0, even}, {1, even}}, 0, 0},
      {"pages past 9 are not scored", {{10, facing_left}, {11, facing_right}}, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(auto_page_fill_score(c.samples, 0), c.without_blank) << c.what;
    EXPECT_EQ(auto_page_fill_score(c.samples, 1), c.with_blank) << c.what;
  }
}

}  // namespace
}  // namespace tolvane::infrastructure::layout
