/*
 * Numbers a chapter's spreads in one forward walk over its pages and, independently, counts the
 * sampled page pairs whose inner margins are the wider ones.
 */
#include "infrastructure/layout/spread_layout.hpp"

namespace tolvane::infrastructure::layout {
namespace {

bool is_wide(const PageEntry& page) {
  return page.aspect > 1.0;
}

// Only the first ten pages are sampled, so the last pair starts at page 8.
constexpr std::uint32_t kLastPairStart = 8;

}  // namespace

std::uint32_t TwoPageSpreadLayout::assign_spreads(std::vector<PageEntry>& pages,
                                                  bool blank_first) const {
  if (pages.empty()) return 0;
  std::uint32_t next = 0;
  std::size_t i = 0;
  if (blank_first) {
    pages[0].spread = next++;
    i = 1;
  }
  while (i < pages.size()) {
    // The last-page test comes before the look at page i + 1, which keeps that access in range.
    // Aspects 0.7, 0.7, 1.4, 0.7 without a leading blank give spreads 0, 0, 1, 2, and 3 is
    // returned.
    const bool alone = is_wide(pages[i]) || i + 1 == pages.size() || is_wide(pages[i + 1]);
    pages[i].spread = next;
    if (!alone) pages[i + 1].spread = next;
    i += alone ? 1 : 2;
    ++next;
  }
  return next;
}

std::uint32_t auto_page_fill_score(const MarginSamples& samples, std::uint32_t offset) {
  const auto margins = [&](std::uint32_t page) -> const MarginAnalysis* {
    const auto it = samples.find(page);
    return it != samples.end() && it->second ? &*it->second : nullptr;
  };
  std::uint32_t count = 0;
  // Offset 0 tests five pairs (0-1 to 8-9) but offset 1 only four (1-2 to 7-8), so the highest
  // possible scores are 5 and 4.
  for (std::uint32_t i = offset; i <= kLastPairStart; i += 2) {
    const MarginAnalysis* left_page = margins(i);
    const MarginAnalysis* right_page = margins(i + 1);
    if (left_page && right_page && left_page->right > left_page->left &&
        right_page->left > right_page->right) {
      ++count;
    }
  }
  return count;
}

}  // namespace tolvane::infrastructure::layout
