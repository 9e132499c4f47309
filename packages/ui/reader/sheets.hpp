#pragma once

// The reader's sheets: floating panels over the page area, each opened by its title-bar button.
// The chapters sheet lists the comic's chapters and switches to the one chosen; the bookmarks
// sheet lists the current chapter's bookmarks with their thumbnails. The pieces every sheet is
// made of are public here for the settings sheet too: the backdrop under an open sheet that
// closes it, the sheet's area with its frame, the heading and the scrolled list frame. Also the
// reader notice at the bottom of the window.
//
// Areas are fixed ImGui windows, made in layer order each frame: the backdrop (middle), a sheet
// (foreground), the page menu and the notice (top). A `LayerOrder` carries through one frame
// whether a lower area has just appeared, so that every area above it is raised again.
//
// UI thread, inside the frame of the reader's window, with the reader locked and a widget scope
// open.

#include <imgui.h>
#include <imgui_internal.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "domain/entities/reader_bookmark.hpp"
#include "ui/scrolling/scroll_state.hpp"
#include "ui/textures/texture.hpp"
#include "ui/theme/theme_palette.hpp"
#include "ui/widgets/scroll_area.hpp"

namespace tolvane::ui::reader {

class ReaderView;

// Where a sheet lies: 8 points in from the window's side, 48 below its top, ending 8 above its
// bottom.
inline constexpr float kSheetInset = 8;
inline constexpr float kSheetTop = 48;
inline constexpr float kSheetHeightLoss = kSheetTop + kSheetInset;
inline constexpr float kChapterSheetWidth = 260;
inline constexpr float kBookmarkSheetWidth = 280;
inline constexpr float kSettingsSheetWidth = 260;

// The sheet frame: corner radius, stroke width and the stroke's alpha over `text`, the shadow.
inline constexpr float kSheetRounding = 12;
inline constexpr float kSheetStroke = 1;
inline constexpr std::uint8_t kSheetStrokeAlpha = 0x33;
inline constexpr float kSheetShadowOffsetY = 1;
inline constexpr float kSheetShadowBlur = 3;
inline constexpr std::uint8_t kSheetShadowAlpha = 0x19;

// The heading: margin on every side, text size.
inline constexpr float kSheetHeadingMargin = 16;
inline constexpr float kSheetHeadingSize = 18;
// The inner margin of the chapters' and bookmarks' list frames, and of the settings'.
inline constexpr float kSheetListMargin = 8;
inline constexpr float kSettingsListMargin = 12;

// Chapter rows.
inline constexpr float kChapterRowHeight = 40;
inline constexpr float kChapterLabelInsetX = 16;
inline constexpr float kChapterLabelInsetY = 10;
inline constexpr float kChapterLabelSize = 14;
inline constexpr float kChapterRowRounding = 6;
inline constexpr std::uint8_t kChapterHighlightAlpha = 0x80;
// What the unnamed root chapter is called in the list.
inline constexpr std::string_view kRootChapterLabel = "1";

// The empty bookmarks text's frame.
inline constexpr float kEmptyBookmarksMarginX = 16;
inline constexpr float kEmptyBookmarksMarginY = 32;

// Bookmark rows: the thumbnail box, its corner radius and the label's size.
inline constexpr float kBookmarkThumbWidth = 48;
inline constexpr float kBookmarkThumbHeight = 64;
inline constexpr float kBookmarkThumbRounding = 4;
inline constexpr theme::Color32 kBookmarkThumbBox{0, 0, 0, 0x99};
inline constexpr float kBookmarkLabelSize = 13;
// The page's file name under its number.
inline constexpr float kBookmarkFileNameSize = 11;

// The notice: its gap to the window's bottom, and its frame.
inline constexpr float kNoticeBottomGap = 16;
inline constexpr float kNoticeMargin = 12;
inline constexpr float kNoticeRounding = 12;
inline constexpr float kNoticeStroke = 1;
inline constexpr std::string_view kNoticeClose = "×";

// Whether an area lower in the frame appeared in this frame: every area drawn after it is then
// raised above it again, as it would be when it appears itself. One per frame of a reader.
struct LayerOrder {
  bool raise = false;

  // Brings `window` above every window when it or an area below it has just appeared.
  void place(ImGuiWindow* window, bool appearing);
};

// The side of the window a sheet hangs from.
enum class SheetSide : std::uint8_t { kLeft, kRight };

// The height every sheet takes in a window `window_height` high, however long its list.
[[nodiscard]] float sheet_height(float window_height);

// While a sheet is open: the area "reader-sheet-backdrop" over the window below the title bar,
// which paints nothing and closes every sheet when clicked (before the sheets are drawn, so the
// sheet goes in the same frame). Nothing on a window without room.
void reader_sheet_backdrop(ReaderView& view, LayerOrder& layers);

// The sheet area `name` (with the comic id) hanging from `side`, `width` × `height`, in the
// sheet frame of `palette`; `contents` draws inside at the area's top-left with no margin. A
// click anywhere on the sheet stays on it.
void sheet_area(const ReaderView& view, std::string_view name, SheetSide side, float width,
                float height, const theme::ThemePalette& palette, LayerOrder& layers,
                const std::function<void()>& contents);

// The heading of a sheet: `title` at 18 points, strong, in `colour`, inside its 16-point frame.
void sheet_heading(std::string_view title, theme::Color32 colour);

// The list frame with `margin` on every side, filling the rest of the sheet's height, holding a
// vertical scroll area `id` kept by `scroll` with `contents`, its bar where `bar_space` says.
void sheet_list(const char* id, float margin, scrolling::ScrollState& scroll,
                const theme::ThemePalette& palette, const std::function<void()>& contents,
                widgets::BarSpace bar_space = widgets::BarSpace::kOverContent);

// The chapters sheet's contents: the heading and the list of chapters.
void chapter_sheet(const theme::ThemePalette& palette, ReaderView& view);
// The rows of the chapters, only those in view laid out; a click on a row switches to its
// chapter, or on the current chapter only closes the sheet.
void chapter_list(ReaderView& view, const theme::ThemePalette& palette);
// Switches the reader to `chapter`: the sheet closes, the page state of the old chapter goes,
// the new chapter's bookmarks are read and its layout asked for; it opens at its first page
// without a turn.
void switch_to_chapter(ReaderView& view, const std::string& chapter);

// The bookmarks sheet's contents: the heading, the empty text when the chapter has none, the
// list of bookmarks. `textures` makes the thumbnails.
void bookmark_sheet(const theme::ThemePalette& palette, ReaderView& view,
                    textures::TextureContext& textures);
// The empty text of the bookmarks sheet in its frame, centred.
void bookmarks_empty_label();
// One row per bookmark of the current chapter, oldest first.
void bookmark_list(ReaderView& view, const theme::ThemePalette& palette,
                   textures::TextureContext& textures);
// One bookmark: its thumbnail (a `faint` box until it loads), the page's file name, which jumps
// to the page and closes the sheet, and the delete button.
void bookmark_row(ReaderView& view, const domain::entities::ReaderBookmark& bookmark,
                  const theme::ThemePalette& palette, textures::TextureContext& textures);

// The notice at the bottom centre while `notice` holds one.
void reader_notice_area(ReaderView& view, const theme::ThemePalette& palette, LayerOrder& layers);
// The notice's row: its text and "×", whose click clears `notice`.
void reader_notice_row(std::string_view text, std::optional<std::string>& notice,
                       const theme::ThemePalette& palette);

}  // namespace tolvane::ui::reader
