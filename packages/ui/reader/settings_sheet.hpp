#pragma once

// The body of a reader's "Reading Settings" sheet: every reader setting as a control bound to
// the reader's own copy, `ReaderView::settings`, written in the frame the user acts. The sheet
// keeps no state and applies nothing: `edit_settings` around it compares and applies.
//
// UI thread, inside the reader's frame, with the reader locked by the caller.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "persistence/settings/settings.hpp"
#include "ui/theme/theme_palette.hpp"

namespace tolvane::ui::reader {

class ReaderView;

// Segmented choices: height, corner radius of the outer corners, label size.
inline constexpr float kSegmentHeight = 30;
inline constexpr float kSegmentRounding = 8;
inline constexpr float kSegmentTextSize = 12;
// Labelled rows: smallest height, label size.
inline constexpr float kSheetRowMinHeight = 32;
inline constexpr float kSheetLabelSize = 13;
// Section headings: space above (not over the first), strip height, bar, title inset and size,
// space below.
inline constexpr float kHeadingSpaceAbove = 16;
inline constexpr float kHeadingHeight = 14;
inline constexpr float kHeadingBarWidth = 3;
inline constexpr float kHeadingBarHeight = 10;
inline constexpr float kHeadingBarRounding = 2;
inline constexpr float kHeadingTitleInset = 11;
inline constexpr float kHeadingTextSize = 11;
inline constexpr float kHeadingSpaceBelow = 6;

struct SegmentOption {
  std::uint8_t value = 0;
  std::string label;
};

// A row of equal segments across the available width, one per option; the one equal to `value`
// filled in the accent, none when no option matches. A click on a segment stores its value,
// the selected one's too. Segments log as kSegment under their labels.
void segmented_choice(std::string_view id, std::uint8_t& value,
                      const std::vector<SegmentOption>& options,
                      const theme::ThemePalette& palette);

// A section's heading: the accent bar and the muted title; 16 points above it unless `first`.
void sheet_section_heading(std::string_view title, bool first, const theme::ThemePalette& palette);

// A row at least 32 points high: `label` on the left, `contents` placed from the right edge
// leftwards over what the label leaves.
void sheet_row(std::string_view label, const theme::ThemePalette& palette,
               const std::function<void()>& contents);

// A `sheet_row` holding a switch bound to `flag`.
void sheet_toggle_row(std::string_view label, bool& flag, const theme::ThemePalette& palette);

// The animation options for `axis`: None, Slide, and Page Turn only on a horizontal axis.
[[nodiscard]] std::vector<SegmentOption> animation_options(persistence::settings::ScrollAxis axis);

// The rules the sheet holds the settings to each frame it is drawn: no page turn on a vertical
// axis (Slide takes its place; a horizontal axis does not bring it back), and upscaling off
// while the upscaler is unavailable.
void hold_sheet_rules(persistence::settings::ReaderSettings& settings, bool upscaler_available);

// The sheet's four sections into the current window, bound to `view.settings`.
void reader_settings_sheet(ReaderView& view, const theme::ThemePalette& palette);

// The settings sheet's contents in its area, `height` high: the heading and the sheet in its
// scrolled list frame.
void settings_sheet_container(const theme::ThemePalette& palette, ReaderView& view);

// Runs `draw` and, when it left any key of `view.settings` changed, applies the change once with
// the settings from before. Whether it applied.
bool edit_settings(ReaderView& view, const std::function<void()>& draw);

}  // namespace tolvane::ui::reader
