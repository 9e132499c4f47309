#pragma once

// Two-page spreads: which pages of a chapter share a spread, and the score by which the reader
// service decides whether a chapter opens with its first page alone.

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "infrastructure/layout/book_layout.hpp"
#include "infrastructure/layout/detection.hpp"

namespace tolvane::infrastructure::layout {

class SpreadLayout {
 public:
  virtual ~SpreadLayout() = default;

  // Sets every page's `spread` and returns the number of spreads. With `blank_first` the first
  // page stands alone (there is no blank page object). Synchronous and pure.
  [[nodiscard]] virtual std::uint32_t assign_spreads(std::vector<PageEntry>& pages,
                                                     bool blank_first) const = 0;
};

// The one implementation: a wide page (aspect > 1.0) stands alone, a narrow one pairs with the
// next unless that is wide or missing. Pairing looks only forward; a NaN or 0.0 aspect is narrow.
class TwoPageSpreadLayout final : public SpreadLayout {
 public:
  [[nodiscard]] std::uint32_t assign_spreads(std::vector<PageEntry>& pages,
                                             bool blank_first) const override;
};

// The margins of sampled pages by page index; a page that is absent, or present without
// margins, has none.
using MarginSamples = std::map<std::uint32_t, std::optional<MarginAnalysis>>;

// How many of the pairs (offset, offset + 1), (offset + 2, offset + 3) ... up to page 9 face each
// other: the left page's right margin wider than its left, the right page's left margin wider
// than its right (strict; NaN never counts). Offset 0 scores the spreads without a leading
// blank, offset 1 with one.
[[nodiscard]] std::uint32_t auto_page_fill_score(const MarginSamples& samples,
                                                 std::uint32_t offset);

}  // namespace tolvane::infrastructure::layout
