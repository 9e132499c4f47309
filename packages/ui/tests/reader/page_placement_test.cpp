/*
 * Checks the arithmetic that places pages on screen, from plain numbers in to plain numbers out,
 * with nothing drawn. The tests follow the path of a page: a page list becomes a position, a
 * position becomes items in a box, and an item with its texture becomes a rect and a texture
 * region. Slide boxes, paper tiles and decode sizes are checked on their own. The tables of cases
 * are independent of each other, but the last test sends one state through calls whose times and
 * order matter.
 */
#include "ui/reader/page_placement.hpp"

#include <memory>

#include <gtest/gtest.h>

#include "ui/testing/fake_texture_context.hpp"

namespace tolvane::ui::reader {
namespace {

using infrastructure::layout::MarginAnalysis;
using infrastructure::layout::PageEntry;
using std::chrono::milliseconds;

// Pages 0..4 where pages 1 and 2 share spread 1 and 3 and 4 share spread 2.
std::vector<PageEntry> spread_pages() {
  // The last two numbers of an entry are its page index and its spread. Page 0 has spread 0 to
  // itself, so the five pages make three double-page positions.
  return {{"p0", 0.7, 0, 0}, {"p1", 0.7, 1, 1}, {"p2", 0.7, 2, 1}, {"p3", 0.7, 3, 2},
          {"p4", 0.7, 4, 2}};
}

// Placement reads the size of a texture and passes the handle on, so a fake without pixels is
// enough.
textures::TextureHandle texture(std::uint32_t width, std::uint32_t height) {
  return std::make_shared<testing::FakeTextureContext::FakeTexture>(width, height, 1);
}

void expect_rect(const Rect& actual, const Rect& expected) {
  EXPECT_NEAR(actual.min_x, expected.min_x, 1e-3);
  EXPECT_NEAR(actual.min_y, expected.min_y, 1e-3);
  EXPECT_NEAR(actual.max_x, expected.max_x, 1e-3);
  EXPECT_NEAR(actual.max_y, expected.max_y, 1e-3);
}

TEST(ViewerPositions, SingleDoubleAndEmptyLists) {
  const auto pages = spread_pages();
  struct Case {
    std::vector<PageEntry> pages;
    std::int32_t current_page;
    bool double_page;
    std::int32_t position;
    std::int32_t count;
    std::vector<std::size_t> shown;
  };
  // Single mode counts pages and brings -4 up to 0. Double mode counts spreads: page 4 lies on
  // spread 2, so the position is 2 of 3 and pages 3 and 4 show. An empty list gives position 0
  // with a count of 0, so position 0 alone doesn't prove that a page exists.
  const Case cases[] = {
      {pages, 3, false, 3, 5, {3}},
      {pages, -4, false, 0, 5, {0}},
      {pages, 2, true, 1, 3, {1, 2}},
      {pages, 4, true, 2, 3, {3, 4}},
      {pages, 0, true, 0, 3, {0}},
      {pages, 9, true, 0, 3, {0}},  // no page with that index
      {{}, 0, false, 0, 0, {}},
      {{}, 2, true, 0, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.current_page << (c.double_page ? " double" : " single"));
    const auto position = viewer_position(c.pages, c.current_page, c.double_page);
    EXPECT_EQ(position, c.position);
    EXPECT_EQ(position_count(c.pages, c.double_page), c.count);
    EXPECT_EQ(pages_at(c.pages, position, c.double_page), c.shown);
  }
}

TEST(ViewerPositions, HalfOfAWidePageFollowsTheReadingOrder) {
  struct Case {
    double aspect;
    std::int32_t k;
    bool double_page;
    bool split;
    bool second_half;
    PageHalf half;
  };
  // The current position is 4 in each row. There the second-half flag picks the half, while a
  // neighbour ignores it: position 3 shows its second half and position 5 its first, the halves
  // next to the current page in reading order. An aspect of 1.2 is not yet wide, and double-page
  // mode or split switched off gives the whole page.
  const Case cases[] = {
      {1.5, 4, false, true, false, PageHalf::First},  {1.5, 4, false, true, true, PageHalf::Second},
      {1.5, 3, false, true, false, PageHalf::Second}, {1.5, 5, false, true, true, PageHalf::First},
      {1.2, 4, false, true, true, PageHalf::Whole},   {1.5, 4, false, false, true, PageHalf::Whole},
      {1.5, 4, true, true, true, PageHalf::Whole},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(half_to_show(c.aspect, c.k, 4, c.double_page, c.split, c.second_half), c.half)
        << c.aspect << " at " << c.k;
  }
}

TEST(SpreadItems, BothPagesAgainstTheMiddleInEitherDirection) {
  const Rect box{0, 0, 1000, 800};
  const auto ltr = spread_half_items(box, 3, 4, false);
  // The last two flags of an item are centred and align right. The left page is aligned right and
  // the right page left, so both touch the middle at x 500.
  EXPECT_EQ(ltr[0], (SpreadItem{{0, 0, 500, 800}, 3, PageHalf::Whole, false, true}));
  EXPECT_EQ(ltr[1], (SpreadItem{{500, 0, 1000, 800}, 4, PageHalf::Whole, false, false}));
  const auto rtl = spread_half_items(box, 3, 4, true);
  // Right to left swaps the pages, not the boxes: the left box still comes first and still aligns
  // right, but now holds page 4.
  EXPECT_EQ(rtl[0].page, 4U);
  EXPECT_EQ(rtl[1].page, 3U);
  EXPECT_TRUE(rtl[0].align_right);

  // One page of a spread stands alone, centred over the whole box, with the half asked for.
  const auto single = spread_items(box, {2}, PageHalf::Second, true, true);
  ASSERT_EQ(single.size(), 1U);
  EXPECT_EQ(single[0], (SpreadItem{box, 2, PageHalf::Second, true, false}));
  EXPECT_EQ(spread_items(box, {1, 2}, PageHalf::Whole, false, false).size(), 1U);
  EXPECT_TRUE(spread_items(box, {}, PageHalf::Whole, true, false).empty());
}

TEST(PlacePage, FitsFillsHalvesAndTrims) {
  const Rect box{100, 0, 1100, 800};
  const Rect left{100, 0, 600, 800};
  struct Case {
    const char* name;
    SpreadItem item;
    std::uint32_t tw, th;
    bool right_to_left;
    float trim;
    Rect rect;
    TextureRegion uv;
  };
  // A centred item fits inside its box: 2000 x 400 in 1000 x 800 scales by 0.5 to 1000 x 200. A
  // spread item takes the full height whatever its width: 300 x 600 becomes 400 x 800 and ends at
  // x 600. A half is fitted by half the texture's width, so 800 x 400 counts as 400 x 400 and
  // fills 800 x 800. Trim cuts the same fraction from each side, which keeps the aspect and the
  // rect, and stops at 0.45. A texture without area collapses to the box's centre.
  const Case cases[] = {
      {"centred fit", {box, 0, PageHalf::Whole, true, false}, 400, 800, false, 0,
       {400, 0, 800, 800}, {}},
      {"wide fit", {box, 0, PageHalf::Whole, true, false}, 2000, 400, false, 0,
       {100, 300, 1100, 500}, {}},
      {"height fill against the middle", {left, 0, PageHalf::Whole, false, true}, 300, 600,
       false, 0, {200, 0, 600, 800}, {}},
      {"wider than its box sticks out", {left, 0, PageHalf::Whole, false, true}, 1000, 800,
       false, 0, {-400, 0, 600, 800}, {}},
      {"right half against the left edge", {{600, 0, 1100, 800}, 0, PageHalf::Whole, false, false},
       1000, 800, false, 0, {600, 0, 1600, 800}, {}},
      {"first half left to right", {box, 0, PageHalf::First, true, false}, 800, 400, false, 0,
       {200, 0, 1000, 800}, {0, 0, 0.5F, 1}},
      {"second half left to right", {box, 0, PageHalf::Second, true, false}, 800, 400, false, 0,
       {200, 0, 1000, 800}, {0.5F, 0, 1, 1}},
      {"first half right to left", {box, 0, PageHalf::First, true, false}, 800, 400, true, 0,
       {200, 0, 1000, 800}, {0.5F, 0, 1, 1}},
      {"second half right to left", {box, 0, PageHalf::Second, true, false}, 800, 400, true, 0,
       {200, 0, 1000, 800}, {0, 0, 0.5F, 1}},
      {"zero-size texture", {box, 0, PageHalf::Whole, true, false}, 0, 800, false, 0,
       {600, 400, 600, 400}, {}},
      {"zero-size half", {box, 0, PageHalf::First, true, false}, 400, 0, false, 0,
       {600, 400, 600, 400}, {0, 0, 0.5F, 1}},
      {"trim 0.1", {box, 0, PageHalf::Whole, true, false}, 400, 800, false, 0.1F,
       {400, 0, 800, 800}, {0.1F, 0.1F, 0.9F, 0.9F}},
      {"trim beyond the limit", {box, 0, PageHalf::Whole, true, false}, 400, 800, false, 0.5F,
       {400, 0, 800, 800}, {0.45F, 0.45F, 0.55F, 0.55F}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto tex = texture(c.tw, c.th);
    const auto placed = place_page(c.item, &tex, 1, c.right_to_left, c.trim);
    ASSERT_TRUE(placed.has_value());
    EXPECT_EQ(placed->texture, tex);
    expect_rect(placed->rect, c.rect);
    EXPECT_NEAR(placed->uv.u0, c.uv.u0, 1e-6);
    EXPECT_NEAR(placed->uv.v0, c.uv.v0, 1e-6);
    EXPECT_NEAR(placed->uv.u1, c.uv.u1, 1e-6);
    EXPECT_NEAR(placed->uv.v1, c.uv.v1, 1e-6);
  }
}

TEST(PlacePage, NothingWithoutTextureOrBeyondThePages) {
  const SpreadItem item{{0, 0, 10, 10}, 2, PageHalf::Whole, true, false};
  const auto tex = texture(4, 4);
  // The pointer leads to this page's own texture and the number after it is the page count, so
  // page 2 is placed among 3 pages but not among 2.
  EXPECT_FALSE(place_page(item, nullptr, 3, false, 0));
  EXPECT_FALSE(place_page(item, &tex, 2, false, 0));
  EXPECT_TRUE(place_page(item, &tex, 3, false, 0));
}

// One trim serves all four sides, so a larger value than the smallest margin would cut into the
// picture on that side. The result is held between 0 and 0.45: a smallest margin of 0.5 gives
// 0.45, and -0.1 gives 0.
TEST(PlacePage, TrimIsTheSmallestMarginWithinLimits) {
  EXPECT_EQ(trim_of(std::nullopt), 0);
  EXPECT_FLOAT_EQ(trim_of(MarginAnalysis{0.2, 0.1, 0.3, 0.15, 0}), 0.1F);
  EXPECT_FLOAT_EQ(trim_of(MarginAnalysis{0.6, 0.5, 0.7, 0.9, 0}), 0.45F);
  EXPECT_EQ(trim_of(MarginAnalysis{0.2, -0.1, 0.3, 0.2, 0}), 0);
}

TEST(SlideBoxes, NeighboursMoveAndTouchingCounts) {
  const Rect area{0, 40, 1000, 840};
  struct Case {
    const char* name;
    float shown;
    bool vertical;
    bool right_to_left;
    PositionBoxes boxes;
  };
  // A box is moved by its position minus the shown one, times the area's size: position 3 at 3.5
  // moves by -0.5 x 1000 = -500. Right to left flips the sign, and vertical uses the height of
  // 800. Halfway, positions 2 and 5 would lie 1500 away and are left out.
  const Case cases[] = {
      {"halfway forward", 3.5F, false, false,
       {{3, area.translated(-500, 0)}, {4, area.translated(500, 0)}}},
      {"halfway right to left", 3.5F, false, true,
       {{3, area.translated(500, 0)}, {4, area.translated(-500, 0)}}},
      {"halfway down", 3.5F, true, false,
       {{3, area.translated(0, -400)}, {4, area.translated(0, 400)}}},
      {"still: neighbours touch the edges", 3, false, false,
       {{2, area.translated(-1000, 0)}, {3, area}, {4, area.translated(1000, 0)}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(slide_boxes(area, c.shown, 3, 10, c.vertical, c.right_to_left), c.boxes);
  }
  // Positions outside the list are never boxed.
  const auto first = slide_boxes(area, 0, 0, 1, false, false);
  ASSERT_EQ(first.size(), 1U);
  EXPECT_EQ(first[0].position, 0);
  EXPECT_TRUE(slide_boxes(area, 0, 0, 0, false, false).empty());
}

TEST(PaperTiles, NaturalPaperOverAThousandByEightHundred) {
  const Rect area{10, 20, 1010, 820};
  const auto tiles = tile_rects(area, 523, 384);
  // Tiles run row by row from the area's top left corner. 1000 / 523 needs 2 columns and 800 / 384
  // just over 2 rows, so a third is added.
  ASSERT_EQ(tiles.size(), 6U);  // 2 columns x 3 rows
  EXPECT_EQ(tiles[0], (Rect{10, 20, 533, 404}));
  EXPECT_EQ(tiles[1], (Rect{533, 20, 1056, 404}));
  EXPECT_EQ(tiles[5], (Rect{533, 788, 1056, 1172}));  // cut by the clip, not squeezed
  EXPECT_TRUE(tile_rects(area, 0, 384).empty());
}

TEST(DecodeSize, RoundsToStepsOf256WithinLimits) {
  struct Case {
    float points;
    float scale;
    std::uint32_t pixels;
  };
  // The rows fit 1.25 x points x scale, rounded up to a step of 256: 800 gives 1000 and so 1024,
  // while 820 gives 1025 and so 1280. Results stay within 256 and 4096.
  const Case cases[] = {{800, 1, 1024}, {800, 2, 2048}, {800, 4, 4096}, {100, 1, 256},
                        {820, 1, 1280}, {0, 1, 256},    {10000, 1, 4096}};
  for (const auto& c : cases) {
    EXPECT_EQ(decode_pixels(c.points, c.scale), c.pixels) << c.points << " at " << c.scale;
  }
}

TEST(DecodeSize, TakenAtOnceThenOnlyAfterTheSizeSettles) {
  using Clock = std::chrono::steady_clock;
  // The time is passed in, so the test steps through the delays without sleeping.
  const Clock::time_point t0{std::chrono::seconds{100}};
  DecodeSizeState state;
  state.resize_settle_at = t0;  // as a reader opens

  // The first size is taken in the same call, although the result is still true.
  EXPECT_TRUE(step_decode_size(state, 800, 600, 1, t0));
  EXPECT_EQ(state.width, 1024U);
  EXPECT_EQ(state.height, 768U);

  // Resizing: the old size holds while the size keeps changing.
  EXPECT_TRUE(step_decode_size(state, 1000, 600, 1, t0 + milliseconds{100}));
  EXPECT_TRUE(step_decode_size(state, 1200, 600, 1, t0 + milliseconds{250}));
  EXPECT_TRUE(step_decode_size(state, 1200.3F, 600, 1, t0 + milliseconds{549}));  // too small
  EXPECT_EQ(state.width, 1024U);
  // The wait is 300 ms from the last real change, 250 + 300 = 550. The 0.3 point change at 549 did
  // not restart it. The width goes straight from 1024 to 1536, and the 1000 points passed on the
  // way never set a size.
  EXPECT_FALSE(step_decode_size(state, 1200, 600, 1, t0 + milliseconds{550}));
  EXPECT_EQ(state.width, 1536U);
  EXPECT_EQ(state.height, 768U);
}

}  // namespace
}  // namespace tolvane::ui::reader
