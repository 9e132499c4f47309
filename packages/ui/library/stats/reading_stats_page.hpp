#pragma once

// The reading statistics page as drawn each frame: the title bar; without any recorded reading
// the empty state, else in a scroll area the four summary cards, the chart of the last seven local
// days and one card per day of that week with the comics read on it. The data load in the first
// frame after the page was chosen (the sidebar drops them) and stay while the page is shown.
//
// UI thread, inside the library window's page card, with a widget scope open.

#include <memory>
#include <optional>

#include "core/state/app_state.hpp"
#include "domain/entities/utc_time.hpp"
#include "persistence/repositories/reading_session_repository.hpp"
#include "ui/library/library_frame.hpp"
#include "ui/library/stats/reading_stats.hpp"
#include "ui/scrolling/scroll_state.hpp"
#include "ui/theme/theme_palette.hpp"

namespace tolvane::ui::library::stats {

inline constexpr float kSectionGap = 18;
inline constexpr float kSummaryGap = 12;
inline constexpr float kSummaryCardHeight = 56;
inline constexpr float kSummaryIconBox = 32;
inline constexpr float kSummaryIconBoxRounding = 6;
inline constexpr float kSummaryIconSize = 18;
inline constexpr float kSummaryIconStroke = 1.8F;
inline constexpr float kSummaryItemGap = 10;
inline constexpr float kSummaryLineGap = 2;
inline constexpr float kSummaryValueSize = 15;
inline constexpr float kBarValueSize = 11;
inline constexpr float kWeekdaySize = 12;
inline constexpr float kDayCardGap = 8;
// A day card's comic row: its text's height and this.
inline constexpr float kRowPadding = 8;

// The page's state in the library view: the data of this visit (none: load at the next draw)
// and the scroll of its content.
struct ReadingStatsPage {
  std::optional<ReadingStats> stats;
  scrolling::ScrollState scroll;
};

// One frame of the page over the container's reading-time rows, "today" taken from `now`.
void show_reading_stats_page(ReadingStatsPage& page, const LibraryFrame& frame,
                             const std::shared_ptr<core::state::AppState>& app_state,
                             domain::entities::UtcDateTime now,
                             const theme::ThemePalette& palette);

// The same over `sessions` (tests and benchmarks give a repository on their own clock).
void show_reading_stats_page(ReadingStatsPage& page, const LibraryFrame& frame,
                             const persistence::repositories::ReadingSessionRepository& sessions,
                             domain::entities::UtcDateTime now,
                             const theme::ThemePalette& palette);

}  // namespace tolvane::ui::library::stats
