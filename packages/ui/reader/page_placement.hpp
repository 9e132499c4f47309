#pragma once

// Where the page viewer puts things, as plain geometry without the GUI toolkit: which pages a
// position shows, the boxes of the positions around a slide, the items of a spread, where a
// page's texture is painted and which part of it, the paper tiles behind the pages, and the
// pixel size at which page images are decoded. Rectangles are in points, y pointing down.
//
// Pure; any thread.

#include <algorithm>
#include <array>
#include <cassert>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

#include "infrastructure/layout/book_layout.hpp"
#include "infrastructure/layout/detection.hpp"
#include "ui/textures/texture.hpp"

namespace tolvane::ui::reader {

// At most `N` values kept in place, so that the lists a frame makes allocate nothing.
template <typename T, std::size_t N>
class InlineList {
 public:
  using value_type = T;
  using const_iterator = const T*;
  using iterator = const_iterator;

  InlineList() = default;
  InlineList(std::initializer_list<T> values) {
    for (const T& value : values) push_back(value);
  }
  void push_back(const T& value) {
    assert(size_ < N);
    values_[size_++] = value;
  }
  [[nodiscard]] const T* begin() const noexcept { return values_.data(); }
  [[nodiscard]] const T* end() const noexcept { return values_.data() + size_; }
  [[nodiscard]] std::size_t size() const noexcept { return size_; }
  [[nodiscard]] bool empty() const noexcept { return size_ == 0; }
  [[nodiscard]] const T& operator[](std::size_t at) const noexcept { return values_[at]; }
  friend bool operator==(const InlineList& a, const InlineList& b) {
    return std::ranges::equal(a, b);
  }

 private:
  std::array<T, N> values_{};
  std::size_t size_ = 0;
};

struct Rect {
  float min_x = 0;
  float min_y = 0;
  float max_x = 0;
  float max_y = 0;

  [[nodiscard]] float width() const noexcept { return max_x - min_x; }
  [[nodiscard]] float height() const noexcept { return max_y - min_y; }
  [[nodiscard]] float centre_x() const noexcept { return (min_x + max_x) / 2; }
  [[nodiscard]] float centre_y() const noexcept { return (min_y + max_y) / 2; }
  [[nodiscard]] Rect translated(float dx, float dy) const noexcept {
    return {min_x + dx, min_y + dy, max_x + dx, max_y + dy};
  }
  // Shared edges count as touching.
  [[nodiscard]] bool touches(const Rect& other) const noexcept {
    return min_x <= other.max_x && other.min_x <= max_x && min_y <= other.max_y &&
           other.min_y <= max_y;
  }
  [[nodiscard]] bool contains(float x, float y) const noexcept {
    return x >= min_x && x <= max_x && y >= min_y && y <= max_y;
  }
  [[nodiscard]] Rect intersection(const Rect& other) const noexcept;
  [[nodiscard]] bool has_area() const noexcept { return width() > 0 && height() > 0; }

  friend bool operator==(const Rect&, const Rect&) = default;
};

// The part of a texture shown, in 0..1 texture coordinates.
struct TextureRegion {
  float u0 = 0;
  float v0 = 0;
  float u1 = 1;
  float v1 = 1;

  friend bool operator==(const TextureRegion&, const TextureRegion&) = default;
};

// --- Positions: a page in single-page mode, a spread in double-page mode. ---

// The position `current_page` lies at: itself (at least 0) in single-page mode, the spread of the
// page with that index in double-page mode (0 when there is none).
[[nodiscard]] std::int32_t viewer_position(const std::vector<infrastructure::layout::PageEntry>& pages,
                                           std::int32_t current_page, bool double_page);
// How many positions there are: the pages, or the largest spread plus one (0 without pages).
[[nodiscard]] std::int32_t position_count(const std::vector<infrastructure::layout::PageEntry>& pages,
                                          bool double_page);
// The list positions of the pages shown at `position`, in list order.
[[nodiscard]] std::vector<std::size_t> pages_at(
    const std::vector<infrastructure::layout::PageEntry>& pages, std::int32_t position,
    bool double_page);
// The same into `found`, which is emptied first (a frame reuses one list).
void pages_at(const std::vector<infrastructure::layout::PageEntry>& pages, std::int32_t position,
              bool double_page, std::vector<std::size_t>& found);

// --- Which part of a page is shown, and in which box. ---

// The first or second half, in reading order, of a wide page shown in halves, or all of it.
enum class PageHalf : std::uint8_t { First = 0, Second = 1, Whole = 2 };

// Pages wider than this are split in two while wide pages are split.
inline constexpr double kWidePageAspect = 1.2;

// The half of the pages at position `k` to show while the viewer is at `position`: in
// single-page mode with splitting on, a wide page shows the half `wide_second_half` says at the
// position itself, its second half before it and its first half after it.
[[nodiscard]] PageHalf half_to_show(double aspect, std::int32_t k, std::int32_t position,
                                    bool double_page, bool split_wide_images,
                                    bool wide_second_half);

struct SpreadItem {
  Rect rect;
  std::size_t page = 0;  // position in the page list
  PageHalf half = PageHalf::Whole;
  bool centred = true;
  bool align_right = false;

  friend bool operator==(const SpreadItem&, const SpreadItem&) = default;
};

// A two-page spread split at the middle of `box`: the left item shows `second` in right-to-left
// order and `first` otherwise; both pages sit against the middle.
[[nodiscard]] std::array<SpreadItem, 2> spread_half_items(const Rect& box, std::size_t first,
                                                          std::size_t second, bool right_to_left);
// The items of the pages at one position, in drawing order: the two halves of a spread of two
// pages in double-page mode, otherwise the first page alone over the whole box, centred.
using SpreadItems = InlineList<SpreadItem, 2>;
[[nodiscard]] SpreadItems spread_items(const Rect& box, const std::vector<std::size_t>& pages,
                                       PageHalf half, bool double_page, bool right_to_left);

struct PagePlacement {
  textures::TextureHandle texture;
  Rect rect;
  TextureRegion uv;
};

// The visible part of a drawn page and its position in the page list; the page menu opens for
// the first hit under the pointer.
struct PageHit {
  Rect rect;
  std::size_t page = 0;
};

// Trims at most this much of each side.
inline constexpr double kMaxTrim = 0.45;
// The trim of a page: the smallest of its four margins, limited to 0..0.45; 0 without margins.
[[nodiscard]] float trim_of(const std::optional<infrastructure::layout::MarginAnalysis>& margins);

// Fits `item` with `texture`; none without a texture or for a page beyond `page_count`. A
// trimmed page keeps its fitted rectangle and shows the texture from (trim, trim) to
// (1 - trim, 1 - trim), so its content grows and its place does not move.
[[nodiscard]] std::optional<PagePlacement> place_page(const SpreadItem& item,
                                                      const textures::TextureHandle* texture,
                                                      std::size_t page_count, bool right_to_left,
                                                      float trim);

// --- The boxes of the positions around a still picture or a slide. ---

struct PositionBox {
  std::int32_t position = 0;
  Rect box;

  friend bool operator==(const PositionBox&, const PositionBox&) = default;
};

// The boxes of the positions from `position` - 1 to `position` + 1 within 0..`count` - 1 that
// touch `area`, while the picture stands at the fractional position `shown`: each box is the
// area moved by (k - shown) areas sideways (to the left in right-to-left order) or down.
using PositionBoxes = InlineList<PositionBox, 3>;
[[nodiscard]] PositionBoxes slide_boxes(const Rect& area, float shown, std::int32_t position,
                                        std::int32_t count, bool vertical, bool right_to_left);

// --- Paper tiles. ---

// Whole tiles of `tile_width` x `tile_height` points from the area's top-left corner, row by
// row, while a tile's start lies inside the area; the last ones stick out and are cut by the
// clip. None for a tile without a size.
[[nodiscard]] std::vector<Rect> tile_rects(const Rect& area, float tile_width, float tile_height);

// --- Decode size. ---

inline constexpr std::chrono::milliseconds kResizeSettle{300};

// The pixels one side of the page box is decoded at: points x pixels per point x 1.25, rounded
// up to a multiple of 256 within 256..4096.
[[nodiscard]] std::uint32_t decode_pixels(float points, float pixels_per_point);

// What a reader keeps to hold its decode size still while its window is resized.
struct DecodeSizeState {
  std::pair<float, float> last_screen_size{0, 0};
  std::chrono::steady_clock::time_point resize_settle_at{};
  std::uint32_t width = 0;   // 0 until the first frame
  std::uint32_t height = 0;
};

// One frame's step over a window of `width` x `height` points: a size change of more than half a
// point restarts the 300 ms wait; the decode size is taken at the first frame and once the wait
// is over. Returns whether the wait is still running, so that the caller asks for frames.
bool step_decode_size(DecodeSizeState& state, float width, float height, float pixels_per_point,
                      std::chrono::steady_clock::time_point now);

}  // namespace tolvane::ui::reader
