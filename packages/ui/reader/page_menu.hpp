#pragma once

// The page menu: a secondary click on a page offers "save", "bookmark" and "cover" for it, as a
// popup menu in the reader's window whose choice comes back through the frame loop as
// "reader|{comic id}|{action}", or, for a reader without a menu window, as buttons the reader
// frame draws at the pointer. A menu closed without a choice leaves no page pending, so the
// keyboard turns pages again.
//
// UI thread, with the reader locked.

#include <cstdint>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "ui/menus/menu_entry.hpp"
#include "ui/reader/page_placement.hpp"
#include "ui/theme/theme_palette.hpp"

namespace tolvane::ui::reader {

class ReaderView;

// The menu's entries, in order, labelled in the current language.
[[nodiscard]] std::vector<menus::MenuEntry> page_menu_entries(std::string_view comic_id);

// A secondary click at `pointer` over the pages drawn this frame (`hits`, in drawing order):
// the first page under it becomes the pending page, with the popup menu when the reader has a
// window to show it in, else at the pointer for the in-window menu. Off every page, nothing.
// From the keyboard, `pointer` is the middle of the page area, where the menu opens, and the page
// there, else the first drawn, is the pending page.
enum class PageMenuOpening : std::uint8_t { kPointer, kKeyboard };
void open_page_menu(ReaderView& view, const std::vector<PageHit>& hits, ImVec2 pointer,
                    PageMenuOpening opening = PageMenuOpening::kPointer);

// Drops a popup menu that closed without a choice, and its pending page. Run after the frame
// loop has dispatched the frame's choices, so none is lost.
void drop_dismissed_page_menu(ReaderView& view);

// The in-window menu's buttons in the current window; a click runs the reader's menu action.
void reader_page_menu(ReaderView& view, const theme::ThemePalette& palette);

// While a page is pending without a popup menu: the in-window menu at the pointer, in a floating
// area of its own; Escape or a primary click outside it leaves no page pending.
void reader_page_menu_area(ReaderView& view, const theme::ThemePalette& palette);

}  // namespace tolvane::ui::reader
