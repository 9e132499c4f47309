#pragma once

// One reader's frame past its events and window facts: the decode size of its page images, the
// background, the central area with the page viewer, the title bar over the page's top (back,
// chapter list, bookmarks and the page mode on the left, then the comic's title, and on the
// right the page counter, settings and the window buttons), then the in-window page menu.
//
// UI thread, inside a frame of the reader's window, with the reader locked and a widget scope
// open for that window: its `PlatformWindow` takes the title bar's window commands.

#include <imgui.h>
#include <imgui_internal.h>

#include <cstdint>
#include <string>
#include <vector>

#include "persistence/settings/settings.hpp"
#include "ui/reader/page_placement.hpp"
#include "ui/reader/title_bar_memo.hpp"
#include "ui/reader/viewer.hpp"
#include "ui/shell/window_runner.hpp"
#include "ui/theme/theme_palette.hpp"

namespace tolvane::ui::reader {

class ReaderView;
struct LayerOrder;

inline constexpr float kTitleBarHeight = 40;
inline constexpr float kTitleBarTransitionSeconds = 0.2F;
// Below this height the bar is not drawn.
inline constexpr float kTitleBarShownFrom = 0.5F;
// The title's ink over a light and over a dark custom background.
inline constexpr theme::Color32 kTitleInkOnLight{0x1F, 0x1F, 0x1F, 255};
inline constexpr theme::Color32 kTitleInkOnDark{0xF2, 0xF2, 0xF2, 255};

// Draws the reader over the whole window of `frame`.
void render_reader(ReaderView& view, shell::Frame& frame, const theme::ThemePalette& palette);

// The floating areas over the page, bottom to top: the backdrop and the open sheet, the
// in-window page menu, the notice and the password prompt.
void reader_floating_areas(ReaderView& view, shell::Frame& frame,
                           const theme::ThemePalette& palette);
// The pending password prompt; its answer drops it, and a cancel closes the reader (and the
// reader's own window).
void reader_password_prompt(ReaderView& view, const theme::ThemePalette& palette,
                            LayerOrder& layers);

// `title_bar_height` for this frame: 40 × the value moving towards `title_visible` over 0.2 s.
void step_title_bar_height(ReaderView& view);

// The central area: the page viewer over `area`, given the pass's input, then the title bar
// across its top.
void reader_central_area(ReaderView& view, const theme::ThemePalette& palette, const Rect& area,
                         const ViewerInput& input);

// The title bar's row over `row`: the left group, the title (cut to the room the right group
// leaves), the right group from the row's right end.
void reader_title_bar_row(ReaderView& view, const ImRect& row,
                          const theme::ThemePalette& title_palette, theme::Color32 colour);
// The left group: back (embedded only), chapter list, bookmarks and the page mode switch.
void reader_title_bar(ReaderView& view, const theme::ThemePalette& title_palette);
// The right group, from the right: close, maximise or restore, minimise, settings and the page
// counter.
void title_bar_window_buttons(ReaderView& view, theme::Color32 colour,
                              const theme::ThemePalette& title_palette);

// The title bar's text and icon colour: the palette's text, or over a custom background the
// ink that stands out from it.
[[nodiscard]] theme::Color32 title_text_color(const persistence::settings::ReaderSettings& settings,
                                              const theme::ThemePalette& palette);
// "{first} - {last} / {n}" on a spread of two pages or more, else "{page} / {n}".
[[nodiscard]] std::string page_counter_text(
    const std::vector<infrastructure::layout::PageEntry>& pages, std::int32_t current_page,
    bool double_page);
[[nodiscard]] std::string page_counter_text(const ReaderView& view);
// The counter's figures, and their text.
[[nodiscard]] PageCounter page_counter(const std::vector<infrastructure::layout::PageEntry>& pages,
                                       std::int32_t current_page, bool double_page);
[[nodiscard]] std::string page_counter_text(const PageCounter& counter);
// The view's counter text, formatted again only when its figures change.
[[nodiscard]] const std::string& shown_page_counter(ReaderView& view);
// Whether the chapter list has something to choose: not for a comic whose only chapter is the
// unnamed root.
[[nodiscard]] bool has_chapter_list(const std::vector<std::string>& chapters);

}  // namespace tolvane::ui::reader
