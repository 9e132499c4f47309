#pragma once

// One reader's frame past its events and window facts: the decode size of its page images, the
// background and the central area with the page viewer, then the in-window page menu.
//
// UI thread, inside a frame of the reader's window, with the reader locked.

#include "ui/reader/page_placement.hpp"
#include "ui/reader/viewer.hpp"
#include "ui/shell/window_runner.hpp"
#include "ui/theme/theme_palette.hpp"

namespace tolvane::ui::reader {

class ReaderView;

// Draws the reader over the whole window of `frame`.
void render_reader(ReaderView& view, shell::Frame& frame, const theme::ThemePalette& palette);

// The central area: the page viewer over `area`, given the pass's input.
void reader_central_area(ReaderView& view, const theme::ThemePalette& palette, const Rect& area,
                         const ViewerInput& input);

}  // namespace tolvane::ui::reader
