#pragma once

// Where a reader command leads within a chapter's page list, which spreads pair two pages, which
// pages lie around the one shown, and how far through a comic a position is. Pure functions over
// the layout's pages; no window, no state, any thread.

#include <cstdint>
#include <set>
#include <string_view>
#include <variant>
#include <vector>

#include "infrastructure/layout/book_layout.hpp"

namespace tolvane::ui::navigation {

using infrastructure::layout::PageEntry;

// A page whose aspect (width / height) is above this is wide: shown in halves in single-page
// mode while wide pages are split. 1.2 itself is not wide.
inline constexpr double kWidePageAspect = 1.2;
[[nodiscard]] constexpr bool is_wide_page(double aspect) noexcept { return aspect > kWidePageAspect; }

// The spread numbers that hold exactly two pages.
[[nodiscard]] std::set<std::uint32_t> spread_page_counts(const std::vector<PageEntry>& pages);

enum class NavigationCommand : std::uint8_t {
  Previous = 0,
  Next = 1,
  First = 2,
  Last = 3,
  PreviousChapter = 4,
  NextChapter = 5,
};

// The command's name, as written above ("Previous", "NextChapter").
[[nodiscard]] std::string_view command_name(NavigationCommand command) noexcept;

// A move into the neighbouring chapter: +1 or -1.
struct ChapterStep {
  int direction = 0;
  friend bool operator==(const ChapterStep&, const ChapterStep&) = default;
};
// A page of the current chapter, by index into the page list.
struct TargetPage {
  std::int32_t page = 0;
  friend bool operator==(const TargetPage&, const TargetPage&) = default;
};
using NavigationResult = std::variant<ChapterStep, TargetPage>;

// Where `command` leads from `current_page` (negative counts as 0). In double-page mode
// `Previous` and `Next` move by whole spreads and land on a spread's first page; past either end
// of the list they become chapter steps. `First` and `Last` name pages, never spreads.
[[nodiscard]] NavigationResult navigate_spread(NavigationCommand command,
                                               const std::vector<PageEntry>& pages,
                                               std::int32_t current_page, bool double_page);

// The pages from `position` - `radius` to `position` + `radius`, clipped to the list; none when
// `position` is negative or past the end.
[[nodiscard]] std::vector<PageEntry> page_window(const std::vector<PageEntry>& pages,
                                                 std::int32_t position, std::uint32_t radius);

// Progress through the comic in ten-thousandths at page `page` of `pages` in chapter `chapter`
// of `chapters`: 0 when either count is 0; the last pages of a long comic (9981 and up) count as
// finished (10000).
[[nodiscard]] std::uint32_t read_progress(std::uint32_t page, std::uint32_t chapter,
                                          std::uint32_t chapters, std::uint32_t pages);

}  // namespace tolvane::ui::navigation
