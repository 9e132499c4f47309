/*
 * Works out reader moves, page windows and progress from a chapter's page list. A move first
 * becomes a position, which is a page index or, in double-page mode, a spread number; the
 * neighbouring position is then turned back into a page index. Where no neighbour exists, the
 * result is a chapter step instead.
 */
#include "ui/navigation/navigation.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace tolvane::ui::navigation {
namespace {

// The index of the first page whose spread (double-page mode) or index equals `position`; 0 when
// none does.
std::int32_t first_page_at(const std::vector<PageEntry>& pages, std::uint32_t position,
                           bool double_page) {
  for (const PageEntry& page : pages) {
    if ((double_page ? page.spread : page.index) == position) {
      return static_cast<std::int32_t>(page.index);
    }
  }
  return 0;
}

}  // namespace

std::set<std::uint32_t> spread_page_counts(const std::vector<PageEntry>& pages) {
  std::map<std::uint32_t, std::uint32_t> counts;
  for (const PageEntry& page : pages) ++counts[page.spread];
  std::set<std::uint32_t> paired;
  for (const auto& [spread, count] : counts) {
    // A map entry exists only for spreads seen, so spreads 0, 1, 1, 2 give just {1}.
    if (count == 2) paired.insert(spread);
  }
  return paired;
}

std::string_view command_name(NavigationCommand command) noexcept {
  switch (command) {
    case NavigationCommand::Previous: return "Previous";
    case NavigationCommand::Next: return "Next";
    case NavigationCommand::First: return "First";
    case NavigationCommand::Last: return "Last";
    case NavigationCommand::PreviousChapter: return "PreviousChapter";
    case NavigationCommand::NextChapter: return "NextChapter";
  }
  return "Unknown";
}

NavigationResult navigate_spread(NavigationCommand command, const std::vector<PageEntry>& pages,
                                 std::int32_t current_page, bool double_page) {
  const auto current = static_cast<std::uint32_t>(std::max(current_page, 0));
  const auto page_count = static_cast<std::uint32_t>(pages.size());
  std::uint32_t position = current;
  std::uint32_t positions = page_count;
  if (double_page) {
    // Stays 0 when no entry has the current index, so an unknown page is treated as lying on the
    // first spread.
    position = 0;
    positions = 0;
    for (const PageEntry& page : pages) {
      if (page.index == current) {
        position = page.spread;
        break;
      }
    }
    // Spreads count from 0, so the highest number plus one is the count. With spreads 0, 1, 1, 2
    // for pages 0 to 3 this gives 3: `Next` from page 1 or 2 goes to spread 2, which is page 3.
    for (const PageEntry& page : pages) positions = std::max(positions, page.spread + 1);
  }
  switch (command) {
    case NavigationCommand::Next:
      // An empty list has no positions, so both `Next` and `Previous` give chapter steps there.
      if (position + 1 < positions) return TargetPage{first_page_at(pages, position + 1, double_page)};
      return ChapterStep{+1};
    case NavigationCommand::NextChapter: return ChapterStep{+1};
    case NavigationCommand::First: return TargetPage{0};
    case NavigationCommand::Last:
      return TargetPage{page_count == 0 ? 0 : static_cast<std::int32_t>(page_count - 1)};
    case NavigationCommand::Previous:
      if (position > 0) return TargetPage{first_page_at(pages, position - 1, double_page)};
      return ChapterStep{-1};
    case NavigationCommand::PreviousChapter: return ChapterStep{-1};
  }
  return TargetPage{0};
}

std::vector<PageEntry> page_window(const std::vector<PageEntry>& pages, std::int32_t position,
                                   std::uint32_t radius) {
  // Also turns away an empty list, so `pages.size() - 1` below can't wrap.
  if (position < 0 || static_cast<std::size_t>(position) >= pages.size()) return {};
  const auto centre = static_cast<std::size_t>(position);
  // The comparison keeps the unsigned subtraction from wrapping. Position 1 with radius 3 in ten
  // pages gives first 0 and last 4, five pages in all.
  const std::size_t first = centre >= radius ? centre - radius : 0;
  const std::size_t last = std::min(pages.size() - 1, centre + radius);
  return {pages.begin() + static_cast<std::ptrdiff_t>(first),
          pages.begin() + static_cast<std::ptrdiff_t>(last + 1)};
}

std::uint32_t read_progress(std::uint32_t page, std::uint32_t chapter, std::uint32_t chapters,
                            std::uint32_t pages) {
  if (chapters == 0 || pages == 0) return 0;
  // std::round rounds halves away from zero.
  const double x = std::round(10000.0 * chapter / chapters +
                              (10000.0 / chapters) * (static_cast<double>(page) + 1) / pages);
  // Converting a double outside the target's range is undefined, hence the clamp before the cast.
  const double clamped =
      std::clamp(x, 0.0, static_cast<double>(std::numeric_limits<std::uint32_t>::max()));
  const auto progress = static_cast<std::uint32_t>(clamped);
  // The last pages of a long comic count as finished.
  constexpr std::uint32_t kFinishedFrom = 9981;
  // `chapter` and `page` count from 0: page 4 of 10 in chapter 1 of 4 gives 2500 + 1250 = 3750. In
  // a single chapter of 1000 pages, page 997 gives 9980 and is kept, while page 998 gives 9990 and
  // becomes 10000.
  return progress < kFinishedFrom ? progress : 10000;
}

}  // namespace tolvane::ui::navigation
