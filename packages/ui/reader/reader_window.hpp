#pragma once

// The title of a reader and the description of a reader's own native window. UI thread.

#include <string>

#include "ui/shell/shell_views.hpp"

namespace tolvane::ui::reader {

class ReaderView;

// The reader's own window: 1050 × 760 points, at least 750 × 550, without a system frame (the
// reader draws its own title bar and resizes from its edges).
inline constexpr shell::SizePoints kReaderWindowSize{1050, 760};
inline constexpr shell::SizePoints kReaderWindowMinSize{750, 550};

// The reader's own window, untitled.
[[nodiscard]] shell::WindowSettings reader_window_settings();

// The comic's name; "reader.unknown_comic" translated without a comic row.
[[nodiscard]] std::string reader_window_title(const ReaderView& view);

// The id and description of the reader's own window: titled "Tolvane — {name}" (the unknown
// comic's text alone without a row).
[[nodiscard]] shell::ReaderWindow reader_viewport_builder(const ReaderView& view);

}  // namespace tolvane::ui::reader
