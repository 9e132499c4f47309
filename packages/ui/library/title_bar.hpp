#pragma once

// The page title bar every library page begins with, across the top of the page card: on the
// left the sidebar toggle and the page title, on the right the window buttons and the page's own
// actions. The bar's empty parts and the title move the borderless window when dragged and
// maximise or restore it when double-clicked. The bar keeps no state.
//
// UI thread, inside a page drawn by `page_card`, with a widget scope open.

#include <imgui.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ui/library/library_page.hpp"
#include "ui/shell/platform_window.hpp"
#include "ui/theme/theme_palette.hpp"

namespace tolvane::ui::library {

// The band reaches over the page margins to the card's edges: 40 high from the card's top.
inline constexpr float kTitleBandAbove = 24;
inline constexpr float kTitleBandBelow = 16;
inline constexpr float kTitleBandRounding = 12;
// Where the areas' rows begin and end inside the band.
inline constexpr float kTitleAreaInset = 16;
inline constexpr float kTitleLeftAreaEndInset = 160;
// The page's own content starts at least this far below the band.
inline constexpr float kTitleBarGapBelow = 24;
inline constexpr float kPageTitleSize = 16;
inline constexpr float kTitleSeparatorWidth = 1;
inline constexpr float kTitleSeparatorHeight = 16;

// One title bar at the layout's place (the top of the page content): the band; `right` in a
// right-to-left row from the band's right end and `left` in a left-to-right row clipped before
// the right row's leftmost item, both centred vertically; the drag area on `window` keyed by
// `title` wherever their widgets are not. Then the layout moves on below the bar.
void page_title_bar(shell::PlatformWindow& window, std::string_view title,
                    const theme::ThemePalette& palette, const std::function<void()>& left,
                    const std::function<void()>& right);

// The left area of every page but the comic grid: the sidebar toggle, a separator and the title.
void title_bar_left_area(shell::PlatformWindow& window, std::string_view title,
                         const theme::ThemePalette& palette);
// The comic grid's: the same, with the back button after the separator while a series is open;
// its click closes the series.
void grid_title_bar_left_area(shell::PlatformWindow& window, std::string_view title,
                              std::optional<std::string>& open_series,
                              const theme::ThemePalette& palette);

// The right area of the statistics and settings pages, and the start of every other: close,
// maximise and minimise from the right edge.
void window_buttons_area(const theme::ThemePalette& palette);

// The comic grid's right area for `page`: the window buttons, Refresh (adds one to
// `refresh_generation`), and on All Comics `import_button` and Auto-detect Series unless a
// detection runs. Whether Auto-detect Series was clicked in this frame.
[[nodiscard]] bool grid_title_bar_right_area(LibraryPage page, std::uint64_t& refresh_generation,
                                             bool series_detection_running,
                                             const std::function<void()>& import_button,
                                             const theme::ThemePalette& palette);

}  // namespace tolvane::ui::library
