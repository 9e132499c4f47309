/*
 * Turns a page list and a viewer position into painted rectangles in a chain of small steps.
 * viewer_position finds the position, pages_at lists its pages, spread_items gives them boxes, and
 * place_page fits a texture into such a box and picks the part of it to show. slide_boxes supplies
 * boxes for the neighbouring positions while the picture moves. Apart from the DecodeSizeState
 * that step_decode_size updates for its caller, results depend on the arguments alone.
 */
#include "ui/reader/page_placement.hpp"

#include <algorithm>
#include <cmath>

namespace tolvane::ui::reader {

using infrastructure::layout::MarginAnalysis;
using infrastructure::layout::PageEntry;

// Rectangles that do not overlap give an inverted result for which has_area is false: the spans
// 0..10 and 20..30 become 20..10, a width of -10.
Rect Rect::intersection(const Rect& other) const noexcept {
  return {std::max(min_x, other.min_x), std::max(min_y, other.min_y),
          std::min(max_x, other.max_x), std::min(max_y, other.max_y)};
}

std::int32_t viewer_position(const std::vector<PageEntry>& pages, std::int32_t current_page,
                             bool double_page) {
  const std::int32_t page = std::max(current_page, 0);
  if (!double_page) return page;
  // The index is widened to 64 bits so that comparing it with the signed page involves no sign
  // conversion.
  const auto it = std::ranges::find_if(pages, [&](const PageEntry& entry) {
    return static_cast<std::int64_t>(entry.index) == page;
  });
  return it == pages.end() ? 0 : static_cast<std::int32_t>(it->spread);
}

std::int32_t position_count(const std::vector<PageEntry>& pages, bool double_page) {
  if (!double_page) return static_cast<std::int32_t>(pages.size());
  if (pages.empty()) return 0;
  // The largest spread is searched for, so the list need not be ordered by spread. Spreads 0, 1,
  // 1, 2 give three positions.
  return static_cast<std::int32_t>(std::ranges::max_element(pages, {}, &PageEntry::spread)->spread) +
         1;
}

std::vector<std::size_t> pages_at(const std::vector<PageEntry>& pages, std::int32_t position,
                                  bool double_page) {
  std::vector<std::size_t> found;
  pages_at(pages, position, double_page, found);
  return found;
}

void pages_at(const std::vector<PageEntry>& pages, std::int32_t position, bool double_page,
              std::vector<std::size_t>& found) {
  found.clear();
  // A negative position would turn into a huge unsigned number in the cast below.
  if (position < 0) return;
  const auto wanted = static_cast<std::uint32_t>(position);
  for (std::size_t i = 0; i < pages.size(); ++i) {
    // The match is on the entry's own index or spread, while what is stored is its place i in the
    // list. The loop runs on after a match because a spread can hold several pages.
    if ((double_page ? pages[i].spread : pages[i].index) == wanted) found.push_back(i);
  }
}

// Neighbours show the half that adjoins the current page in reading order. With the viewer at 5, a
// wide page at 4 shows its second half and one at 6 its first. A page of aspect exactly 1.2 stays
// whole.
PageHalf half_to_show(double aspect, std::int32_t k, std::int32_t position, bool double_page,
                      bool split_wide_images, bool wide_second_half) {
  if (double_page || !split_wide_images || aspect <= kWidePageAspect) return PageHalf::Whole;
  if (k == position) return wide_second_half ? PageHalf::Second : PageHalf::First;
  return k < position ? PageHalf::Second : PageHalf::First;
}

std::array<SpreadItem, 2> spread_half_items(const Rect& box, std::size_t first,
                                            std::size_t second, bool right_to_left) {
  const float middle = box.min_x + box.width() / 2;
  const Rect left{box.min_x, box.min_y, middle, box.max_y};
  const Rect right{middle, box.min_y, box.max_x, box.max_y};
  // The left item is aligned right and the right item left, which brings both pages against the
  // middle.
  return {SpreadItem{left, right_to_left ? second : first, PageHalf::Whole, false, true},
          SpreadItem{right, right_to_left ? first : second, PageHalf::Whole, false, false}};
}

SpreadItems spread_items(const Rect& box, const std::vector<std::size_t>& pages, PageHalf half,
                         bool double_page, bool right_to_left) {
  if (pages.empty()) return {};
  // A spread with one page, or with more than two, falls through to the single item below; `half`
  // matters only there.
  if (double_page && pages.size() == 2) {
    const auto halves = spread_half_items(box, pages[0], pages[1], right_to_left);
    return {halves[0], halves[1]};
  }
  return {SpreadItem{box, pages[0], half, true, false}};
}

float trim_of(const std::optional<MarginAnalysis>& margins) {
  if (!margins) return 0;
  // One trim serves all four sides, so the smallest margin is taken: margins of 0.1, 0.05, 0.2 and
  // 0.08 give 0.05.
  const double smallest = std::min({margins->left, margins->right, margins->top, margins->bottom});
  return static_cast<float>(std::clamp(smallest, 0.0, kMaxTrim));
}

namespace {

// `width` x `height` fitted inside `box` with its aspect kept, centred; an empty rectangle at
// the box's centre for a size without area.
Rect fit_centred(const Rect& box, float width, float height) {
  if (width <= 0 || height <= 0) {
    return {box.centre_x(), box.centre_y(), box.centre_x(), box.centre_y()};
  }
  // The tighter side decides the scale: 1000 x 2000 in a 500 x 500 box gives 0.25, hence 250 x
  // 500.
  const float scale = std::min(box.width() / width, box.height() / height);
  const float w = width * scale;
  const float h = height * scale;
  return {box.centre_x() - w / 2, box.centre_y() - h / 2, box.centre_x() + w / 2,
          box.centre_y() + h / 2};
}

}  // namespace

std::optional<PagePlacement> place_page(const SpreadItem& item,
                                        const textures::TextureHandle* texture,
                                        std::size_t page_count, bool right_to_left, float trim) {
  if (item.page >= page_count || texture == nullptr || !*texture) return std::nullopt;
  const auto tw = static_cast<float>((*texture)->width());
  const auto th = static_cast<float>((*texture)->height());
  PagePlacement placement{*texture, {}, {}};
  if (item.half != PageHalf::Whole) {
    // The first half is the left one in left-to-right order and the right one in right-to-left
    // order; the second half is the opposite.
    const bool left_half = (item.half == PageHalf::Second) == right_to_left;
    placement.uv = left_half ? TextureRegion{0, 0, 0.5F, 1} : TextureRegion{0.5F, 0, 1, 1};
    // The shown half is fitted by its own size, so a 2000 x 1000 texture is placed as a 1000 x
    // 1000 page.
    placement.rect = fit_centred(item.rect, tw / 2, th);
  } else if (item.centred) {
    placement.rect = fit_centred(item.rect, tw, th);
    // The limit stays below one half so that the shown region keeps an area: at 0.45 it still runs
    // from 0.45 to 0.55.
    const float m = std::clamp(trim, 0.0F, static_cast<float>(kMaxTrim));
    if (m > 0) placement.uv = {m, m, 1 - m, 1 - m};
  } else {
    // A spread page takes the full height of its box and its width follows the texture, whatever
    // the box's width: 800 x 1000 at height 500 becomes 400 wide.
    const float width = th > 0 ? tw * item.rect.height() / th : 0;
    const float left = item.align_right ? item.rect.max_x - width : item.rect.min_x;
    placement.rect = {left, item.rect.min_y, left + width, item.rect.max_y};
  }
  return placement;
}

PositionBoxes slide_boxes(const Rect& area, float shown, std::int32_t position,
                          std::int32_t count, bool vertical, bool right_to_left) {
  PositionBoxes boxes;
  // At most three positions pass here, which is the capacity of PositionBoxes; a count of 0 passes
  // none.
  for (std::int32_t k = std::max(position - 1, 0); k <= std::min(position + 1, count - 1); ++k) {
    const float offset = static_cast<float>(k) - shown;
    const Rect box = vertical ? area.translated(0, offset * area.height())
                              : area.translated((right_to_left ? -offset : offset) * area.width(), 0);
    // With `shown` at 2.25, position 2 and an area 1000 wide from 0, the boxes start at -1250,
    // -250 and 750 in left-to-right order, and the first is left out. At rest the neighbours share
    // an edge with the area and are listed too.
    if (box.touches(area)) boxes.push_back({k, box});
  }
  return boxes;
}

std::vector<Rect> tile_rects(const Rect& area, float tile_width, float tile_height) {
  std::vector<Rect> tiles;
  // A step of zero or less would keep the loops below from ending.
  if (tile_width <= 0 || tile_height <= 0) return tiles;
  for (float y = area.min_y; y < area.max_y; y += tile_height) {
    for (float x = area.min_x; x < area.max_x; x += tile_width) {
      tiles.push_back({x, y, x + tile_width, y + tile_height});
    }
  }
  return tiles;
}

// 800 points at one pixel per point become 1000 and round up to 1024. The clamp comes first, so a
// side of 0 still gives 256.
std::uint32_t decode_pixels(float points, float pixels_per_point) {
  constexpr std::uint32_t kStep = 256;
  constexpr std::uint32_t kMost = 4096;
  const double value = std::clamp(static_cast<double>(points) * pixels_per_point * 1.25,
                                  double{kStep}, double{kMost});
  const auto steps = static_cast<std::uint32_t>(std::floor((value + kStep - 1) / kStep));
  return std::min(kStep * steps, kMost);
}

bool step_decode_size(DecodeSizeState& state, float width, float height, float pixels_per_point,
                      std::chrono::steady_clock::time_point now) {
  const float dx = width - state.last_screen_size.first;
  const float dy = height - state.last_screen_size.second;
  // Comparing squares avoids a root: 0.25 is half a point squared. The remembered size changes
  // only here, so slow drift adds up until it passes the limit.
  if (dx * dx + dy * dy > 0.25F) {
    state.last_screen_size = {width, height};
    state.resize_settle_at = now + kResizeSettle;
  }
  // The first frame takes a size at once although its wait has just begun. After the wait the size
  // is recomputed on each call, which also picks up a changed pixel density.
  if ((state.width == 0 && state.height == 0) || now >= state.resize_settle_at) {
    state.width = decode_pixels(width, pixels_per_point);
    state.height = decode_pixels(height, pixels_per_point);
  }
  return now < state.resize_settle_at;
}

}  // namespace tolvane::ui::reader
