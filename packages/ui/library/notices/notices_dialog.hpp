#pragma once

// The open-source notices dialog: the built-in document's title with the close button, its
// introduction, then in one scroll area the table of packages and licences, the licence heading
// and each licence text in a box of its own that scrolls by itself. Only the close button closes
// it; the backdrop and Escape do nothing to it.
//
// The document is parsed at the first frame the dialog is shown. The scroll positions and the
// licence texts' line breaks (made once per box width, so that a frame lays out only the lines
// in view) are kept for the process beside the document. UI thread, with a widget scope open.

#include "ui/theme/theme_palette.hpp"

namespace tolvane::ui::library::notices {

inline constexpr float kNoticesContentWidth = 424;
inline constexpr float kNoticesMargin = 28;
inline constexpr float kNoticesScrollMaxHeight = 384;
inline constexpr float kNoticesCellHeight = 22;
inline constexpr float kNoticesLicenceBoxHeight = 200;

// The table's two column widths for `available` points: the first 44 % but 120 to 220, the
// second the rest less 6, at least 80.
struct NoticesColumns {
  float package = 0;
  float licence = 0;
  friend bool operator==(const NoticesColumns&, const NoticesColumns&) = default;
};
[[nodiscard]] NoticesColumns notices_columns(float available);

// Draws the dialog for this frame; false in the frame its close button was clicked.
[[nodiscard]] bool show_open_source_notices(const theme::ThemePalette& palette);

}  // namespace tolvane::ui::library::notices
