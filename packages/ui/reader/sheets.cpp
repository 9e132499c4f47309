/*
 * Draws what floats over the reader's page: the backdrop behind an open sheet, the sheet's framed
 * window, the chapter and bookmark lists inside it, and the notice. Each area is an ImGui window
 * placed anew whenever it is drawn. The areas have to be drawn from bottom to top with the same
 * `LayerOrder`, because an area that appears lifts those drawn after it. Clicks in the lists
 * change the view in the middle of drawing, so the lists work on copies and ask for one more frame
 * where a click closes the sheet.
 */
#include "ui/reader/sheets.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "platform/logging/log.hpp"
#include "ui/reader/actions.hpp"
#include "ui/reader/reader_view.hpp"
#include "ui/texts/ui_text.hpp"
#include "ui/widgets/ellipsis_label.hpp"
#include "ui/widgets/internal/pressable.hpp"
#include "ui/widgets/internal/text.hpp"
#include "ui/widgets/keyboard_focus.hpp"
#include "ui/widgets/row_layout.hpp"
#include "ui/widgets/scroll_area.hpp"
#include "ui/widgets/shared_widgets.hpp"
#include "ui/widgets/widget_scope.hpp"

namespace tolvane::ui::reader {

namespace {

using widgets::internal::to_u32;

// Fixed areas: never moved, never raised by a click (the layer order places them), never
// focused when they appear (the page keeps the keyboard).
constexpr ImGuiWindowFlags kAreaFlags =
    ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
    ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoFocusOnAppearing |
    ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoBackground;

// ImGui tells windows apart by the whole string, so with the comic's id after ## the areas of two
// comics do not share a window.
std::string area_name(std::string_view name, const ReaderView& view) {
  std::string text(name);
  text.append("##").append(view.comic_id());
  return text;
}

theme::Color32 at_alpha(theme::Color32 colour, std::uint8_t alpha) {
  return {colour.r, colour.g, colour.b, alpha};
}

// This frame has drawn what a click in it just closed: the next one shows it gone.
void another_frame() {
  if (widgets::WidgetScope* scope = widgets::current_widget_scope()) scope->request_frame();
}

// Leaves three style variables pushed: the caller pops all three right after Begin, which has read
// them by then, so that the area's contents do not inherit them.
void bare_window_style() {
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
}

// The sheet's fill, outline and shadow under what the window draws next.
void paint_sheet_frame(const ImRect& rect, const theme::ThemePalette& palette) {
  ImDrawList* draw_list = ImGui::GetWindowDrawList();
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  // The shadow lies outside the window.
  draw_list->PushClipRect(viewport->Pos,
                          {viewport->Pos.x + viewport->Size.x, viewport->Pos.y + viewport->Size.y});
  widgets::draw_card_shadow(draw_list, rect,
                            {{kSheetShadowBlur, kSheetRounding},
                             0,
                             kSheetShadowOffsetY,
                             {0, 0, 0, kSheetShadowAlpha}});
  draw_list->PopClipRect();
  draw_list->AddRectFilled(rect.Min, rect.Max, to_u32(palette.background_alt), kSheetRounding);
  // A stroke is centred on its path, so the outline is drawn half its width further in; its outer
  // half would otherwise be cut at the window's edge.
  const float half = kSheetStroke / 2;
  draw_list->AddRect({rect.Min.x + half, rect.Min.y + half}, {rect.Max.x - half, rect.Max.y - half},
                     to_u32(at_alpha(palette.text, kSheetStrokeAlpha)), kSheetRounding, 0,
                     kSheetStroke);
}


}  // namespace

void LayerOrder::place(ImGuiWindow* window, bool appearing) {
  // Stays set once raised. If a sheet appears while a notice is showing, the sheet is brought to
  // the front and then the notice after it, which puts the notice on top again; in a frame where
  // nothing appears no window is moved.
  raise = raise || appearing;
  if (raise) ImGui::BringWindowToDisplayFront(window);
}

float sheet_height(float window_height) { return window_height - kSheetHeightLoss; }

void reader_sheet_backdrop(ReaderView& view, LayerOrder& layers) {
  if (!view.show_chapters && !view.show_bookmarks && !view.show_settings) return;
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  // Starts under the title bar, so the backdrop does not cover its buttons: in a window of 1280 ×
  // 800 with a bar of 40, it is 1280 × 760 from y 40.
  const ImVec2 size{viewport->Size.x, viewport->Size.y - view.title_bar_height};
  // InvisibleButton asserts on a size of zero, which a window no higher than the title bar would
  // give.
  if (size.x <= 0 || size.y <= 0) return;
  ImGui::SetNextWindowPos({viewport->Pos.x, viewport->Pos.y + view.title_bar_height});
  ImGui::SetNextWindowSize(size);
  bare_window_style();
  ImGui::Begin(area_name("reader-sheet-backdrop", view).c_str(), nullptr,
               kAreaFlags | ImGuiWindowFlags_NoNav);
  ImGui::PopStyleVar(3);
  layers.place(ImGui::GetCurrentWindow(), ImGui::IsWindowAppearing());
  if (ImGui::InvisibleButton("backdrop", size)) {
    view.show_chapters = false;
    view.show_bookmarks = false;
    view.show_settings = false;
  }
  ImGui::End();
}

void sheet_area(const ReaderView& view, std::string_view name, SheetSide side, float width,
                float height, const theme::ThemePalette& palette, LayerOrder& layers,
                const std::function<void()>& contents) {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  const float left = side == SheetSide::kLeft
                         ? viewport->Pos.x + kSheetInset
                         : viewport->Pos.x + viewport->Size.x - kSheetInset - width;
  const ImRect rect({left, viewport->Pos.y + kSheetTop},
                    {left + width, viewport->Pos.y + kSheetTop + std::max(height, 0.0F)});
  ImGui::SetNextWindowPos(rect.Min);
  ImGui::SetNextWindowSize(rect.GetSize());
  bare_window_style();
  ImGui::Begin(area_name(name, view).c_str(), nullptr, kAreaFlags | ImGuiWindowFlags_NoScrollbar);
  ImGui::PopStyleVar(3);
  const bool appearing = ImGui::IsWindowAppearing();
  layers.place(ImGui::GetCurrentWindow(), appearing);
  paint_sheet_frame(rect, palette);
  {
    // Opened from the keyboard, the sheet takes the focus, and gives it back to the title bar's
    // button when it closes.
    const widgets::FocusLayer focus_layer(appearing ? widgets::LayerOpening::kAppearing
                                                    : widgets::LayerOpening::kShown);
    contents();
  }
  // The sheet block: the whole sheet is one item below its rows (which take the pointer first),
  // so a click on its empty part stays on the sheet.
  ImGui::SetCursorScreenPos(rect.Min);
  const ImGuiID block = ImGui::GetID("sheet-block");
  if (ImGui::ItemAdd(rect, block)) {
    bool hovered = false;
    bool held = false;
    (void)ImGui::ButtonBehavior(rect, block, &hovered, &held);
  }
  ImGui::End();
}

void sheet_heading(std::string_view title, theme::Color32 colour) {
  const ImVec2 text = widgets::internal::strong_text_size(title, kSheetHeadingSize);
  const ImRect frame =
      widgets::place_item({widgets::available_width(), text.y + 2 * kSheetHeadingMargin});
  widgets::add_plain_item(frame);
  widgets::internal::paint_strong_text(
      ImGui::GetWindowDrawList(),
      {frame.Min.x + kSheetHeadingMargin, frame.Min.y + kSheetHeadingMargin}, title,
      kSheetHeadingSize, colour);
}

void sheet_list(const char* id, float margin, scrolling::ScrollState& scroll,
                const theme::ThemePalette& palette, const std::function<void()>& contents,
                widgets::BarSpace bar_space) {
  ImGuiWindow* sheet = ImGui::GetCurrentWindow();
  const ImVec2 top_left = ImGui::GetCursorScreenPos();
  // What is left of the sheet below the cursor, less the margin on both sides: in a sheet of 300 ×
  // 500 with the cursor 44 down and a margin of 8, that is 284 × 440. So a heading or label above
  // the list must be drawn first.
  const ImVec2 size{sheet->Pos.x + sheet->Size.x - top_left.x - 2 * margin,
                    sheet->Pos.y + sheet->Size.y - top_left.y - 2 * margin};
  if (size.x <= 0 || size.y <= 0) return;
  ImGui::SetCursorScreenPos({top_left.x + margin, top_left.y + margin});
  if (widgets::scroll_area(id, size, scroll, palette, contents, bar_space)) {
    if (widgets::WidgetScope* scope = widgets::current_widget_scope()) scope->request_frame();
  }
}

// --- Chapters

void chapter_sheet(const theme::ThemePalette& palette, ReaderView& view) {
  sheet_heading(texts::ui_text("reader.chapters").view(), palette.text);
  sheet_list("chapter-list", kSheetListMargin, view.chapters_scroll, palette,
             [&] { chapter_list(view, palette); });
}

void chapter_list(ReaderView& view, const theme::ThemePalette& palette) {
  ImGuiWindow* list = ImGui::GetCurrentWindow();
  const ImVec2 top = ImGui::GetCursorScreenPos();
  const float width = list->InnerRect.GetWidth();
  const std::size_t count = view.chapters.size();
  // Only the rows in view are laid out: a comic of thousands of chapters costs a few rows.
  const float above = list->InnerRect.Min.y - top.y;
  const float below = list->InnerRect.Max.y - top.y;
  // Were a row 30 high, a list 300 high and scrolled by 100 would have `above` 100 and `below`
  // 400, so `first` is 3 and `last` 14: rows 3 to 13, with the partly visible ones at both ends.
  // The clamps keep both within the list when it is shorter than its frame.
  const auto first = static_cast<std::size_t>(
      std::clamp(std::floor(above / kChapterRowHeight), 0.0F, static_cast<float>(count)));
  const auto last = static_cast<std::size_t>(
      std::clamp(std::ceil(below / kChapterRowHeight), 0.0F, static_cast<float>(count)));
  // The rows in view, copied: a click changes the view while the later rows are drawn.
  const std::vector<std::string> shown(view.chapters.begin() + static_cast<std::ptrdiff_t>(first),
                                       view.chapters.begin() + static_cast<std::ptrdiff_t>(
                                                                   std::max(first, last)));
  // Copied too: the rows after a clicked one keep this frame's highlight, though
  // `switch_to_chapter` has changed the view's chapter by then.
  const std::string current = view.current_chapter;
  ImDrawList* draw_list = ImGui::GetWindowDrawList();
  for (std::size_t i = 0; i < shown.size(); ++i) {
    const std::string& name = shown[i];
    const float y = top.y + static_cast<float>(first + i) * kChapterRowHeight;
    const ImRect row({top.x, y}, {top.x + width, y + kChapterRowHeight});
    // The id comes from the place in the whole list, not among the shown rows, so a row keeps it
    // while the list scrolls, and chapters of equal name stay apart.
    ImGui::PushID(static_cast<int>(first + i));
    const ImGuiID id = ImGui::GetID("chapter");
    ImGui::PopID();
    const widgets::internal::Pressed pressed = widgets::internal::press(row, id);
    if (!pressed.visible) continue;
    const bool hovered = pressed.hovered;
    const bool clicked = pressed.clicked;
    const bool is_current = name == current;
    if (is_current || hovered) {
      draw_list->AddRectFilled(row.Min, row.Max,
                               to_u32(at_alpha(palette.border, kChapterHighlightAlpha)),
                               kChapterRowRounding);
    }
    const theme::Color32 colour = is_current || hovered ? palette.accent : palette.text;
    const std::string_view label = name.empty() ? kRootChapterLabel : std::string_view(name);
    const ImRect box({row.Min.x + kChapterLabelInsetX, row.Min.y + kChapterLabelInsetY},
                     {row.Max.x - kChapterLabelInsetX, row.Max.y - kChapterLabelInsetY});
    // `fit_line` is not told that the current chapter is painted strong, so that row gives up one
    // point of room: a box of 200 is fitted at 199.
    const widgets::FittedLine line = widgets::fit_line(
        label, kChapterLabelSize,
        std::max(box.GetWidth() - (is_current ? 1.0F : 0.0F), 0.0F));
    const ImVec2 text = is_current
                            ? widgets::internal::strong_text_size(line.text, kChapterLabelSize)
                            : widgets::internal::text_size(line.text, kChapterLabelSize);
    const ImVec2 at{box.Min.x, std::floor(box.GetCenter().y - text.y / 2)};
    if (is_current) {
      widgets::internal::paint_strong_text(draw_list, at, line.text, kChapterLabelSize, colour);
    } else {
      widgets::internal::paint_text(draw_list, at, line.text, kChapterLabelSize, colour);
    }
    if (line.cut) widgets::attach_tooltip(label);
    if (!clicked) continue;
    another_frame();
    // The current chapter's row only closes the sheet; nothing is loaded again. `name` lives in
    // the local copy, so it stays valid while the call below changes the view.
    if (name == view.current_chapter) {
      view.show_chapters = false;
    } else {
      switch_to_chapter(view, name);
    }
  }
  // Counts all rows, not just those drawn, so the end of the content does not depend on the scroll
  // position: 1000 rows of 30 end 30000 under the top.
  ImGui::SetCursorScreenPos({top.x, top.y + static_cast<float>(count) * kChapterRowHeight});
}

void switch_to_chapter(ReaderView& view, const std::string& chapter) {
  // The new name is set first and `load_layout` comes last, so the calls in between and the load
  // itself find the new chapter in the view. The old chapter's margins, textures and failed images
  // are emptied before the load.
  view.current_chapter = chapter;
  view.pending_chapter = 1;
  view.cancel_progress_save();
  view.show_chapters = false;
  view.page_margins.clear();
  view.clear_page_textures();
  view.failed_images.clear();
  view.layout_refreshed = true;
  view.read_chapter_bookmarks();
  view.load_layout();
}

// --- Bookmarks

void bookmark_sheet(const theme::ThemePalette& palette, ReaderView& view,
                    textures::TextureContext& textures) {
  sheet_heading(texts::ui_text("reader.bookmarks.title").view(), palette.text);
  if (view.chapter_bookmarks.empty()) bookmarks_empty_label();
  sheet_list("bookmark-list", kSheetListMargin, view.bookmarks_scroll, palette,
             [&] { bookmark_list(view, palette, textures); });
}

void bookmarks_empty_label() {
  const texts::UiText text = texts::ui_text("reader.bookmarks.empty");
  // The default text style: ImGui's font size and text colour.
  const float font = ImGui::GetFontSize();
  const ImVec4 ink = ImGui::GetStyleColorVec4(ImGuiCol_Text);
  const auto channel = [](float value) {
    // The clamp keeps a component outside 0 to 1 from wrapping in the byte; 0.5 becomes 127.5 and
    // rounds to 128.
    return static_cast<std::uint8_t>(std::lround(std::clamp(value, 0.0F, 1.0F) * 255));
  };
  const theme::Color32 colour{channel(ink.x), channel(ink.y), channel(ink.z), channel(ink.w)};
  const float width = widgets::available_width();
  // At least 1, because ImGui takes a wrap width of zero or less as no wrapping. The same width
  // measures and paints, so the frame is as high as the lines in it.
  const float wrap = std::max(width - 2 * kEmptyBookmarksMarginX, 1.0F);
  const ImVec2 size = widgets::internal::text_size(text.view(), font, wrap);
  const ImRect frame = widgets::place_item({width, size.y + 2 * kEmptyBookmarksMarginY});
  widgets::add_plain_item(frame);
  (void)widgets::internal::paint_centred_lines(ImGui::GetWindowDrawList(), frame.GetCenter().x,
                                               frame.Min.y + kEmptyBookmarksMarginY, wrap,
                                               text.view(), font, colour);
}

void bookmark_list(ReaderView& view, const theme::ThemePalette& palette,
                   textures::TextureContext& textures) {
  // A copy: a jump or a delete changes the view while the later rows are drawn.
  const std::vector<domain::entities::ReaderBookmark> bookmarks = view.chapter_bookmarks;
  for (const domain::entities::ReaderBookmark& bookmark : bookmarks) {
    // The rows use the same widget names, so the bookmark's id has to be on the stack until the
    // row is closed. Unlike the chapters, all bookmarks are laid out, in view or not.
    ImGui::PushID(bookmark.id.c_str());
    {
      const widgets::RowLayout row(kBookmarkThumbHeight, widgets::RowDirection::kLeftToRight,
                                   widgets::CrossAlign::kCentre);
      bookmark_row(view, bookmark, palette, textures);
    }
    ImGui::PopID();
  }
}

void bookmark_row(ReaderView& view, const domain::entities::ReaderBookmark& bookmark,
                  const theme::ThemePalette& palette, textures::TextureContext& textures) {
  ImDrawList* draw_list = ImGui::GetWindowDrawList();
  const ImRect box = widgets::place_item({kBookmarkThumbWidth, kBookmarkThumbHeight});
  widgets::add_plain_item(box);
  draw_list->AddRectFilled(box.Min, box.Max, to_u32(kBookmarkThumbBox), kBookmarkThumbRounding);
  const textures::TextureHandle* thumbnail =
      view.bookmark_textures.request(textures, bookmark.thumbnail_path, std::nullopt);
  // Without a texture the box is painted over in the faint colour; a texture of zero size leaves
  // the bare box, as the scale below divides by both sides.
  if (thumbnail == nullptr) {
    draw_list->AddRectFilled(box.Min, box.Max, to_u32(palette.faint), kBookmarkThumbRounding);
  } else if ((*thumbnail)->width() > 0 && (*thumbnail)->height() > 0) {
    const auto width = static_cast<float>((*thumbnail)->width());
    const auto height = static_cast<float>((*thumbnail)->height());
    // The smaller ratio fits the whole image: in a box of 60 × 80, an image of 600 × 1200 has
    // ratios 0.1 and 0.067 and is drawn 40 × 80 in the middle. An image smaller than the box is
    // enlarged the same way.
    const float scale = std::min(kBookmarkThumbWidth / width, kBookmarkThumbHeight / height);
    const ImVec2 half{width * scale / 2, height * scale / 2};
    const ImVec2 centre = box.GetCenter();
    draw_list->AddImage(reinterpret_cast<ImTextureID>((*thumbnail)->native_id()),
                        {centre.x - half.x, centre.y - half.y},
                        {centre.x + half.x, centre.y + half.y});
  }

  // The page by its number, its file name under it in small type; a page the chapter no longer
  // has by its file name alone.
  const std::string file_name = default_save_name(bookmark.image_path);
  // The position in `view.pages` serves twice: index 4 is shown as page 5, and `go_to_page` gets
  // the 4.
  const auto page = std::ranges::find(view.pages, bookmark.image_path, &PageEntry::uri);
  const bool numbered = page != view.pages.end();
  const std::string label =
      numbered ? texts::ui_text_with("reader.bookmarks.page", {"page"},
                                     {std::to_string(page - view.pages.begin() + 1)})
               : file_name;
  // The delete button is placed after the label, so its width and the spacings are kept back
  // first: of 300, a button of 24 and a spacing of 8 leave 260. A long label would otherwise take
  // the button's room.
  const float room = widgets::available_width() - widgets::icon_button_size().x -
                     2 * ImGui::GetStyle().ItemSpacing.x;
  const widgets::Response label_response =
      widgets::ellipsis_label("bookmark-label", label, kBookmarkLabelSize, palette.text, room);
  if (numbered) {
    // Painted by hand under the last item's rect, which is the label's, so this must run before
    // the row gets another item. It takes no room in the layout.
    const widgets::FittedLine small = widgets::fit_line(file_name, kBookmarkFileNameSize, room);
    widgets::internal::paint_text(ImGui::GetWindowDrawList(),
                                  {ImGui::GetItemRectMin().x, ImGui::GetItemRectMax().y},
                                  small.text, kBookmarkFileNameSize, palette.text_muted);
  }
  if (label_response.clicked) {
    if (!numbered) {
      platform::logging::log_warn(kReaderTarget,
                                  "Bookmark image is not present in the current chapter");
    } else {
      another_frame();
      view.show_bookmarks = false;
      view.go_to_page(static_cast<std::int32_t>(page - view.pages.begin()), true);
    }
  }
  if (widgets::icon_button("x", texts::ui_text("reader.bookmarks.delete").view(), palette)
          .clicked) {
    // Only starts the task: the row is not taken out of the view here and keeps being drawn until
    // `chapter_bookmarks` changes.
    view.runtime->spawn(delete_bookmark_task(view.task_context(), bookmark.id));
  }
}

// --- Notice

void reader_notice_area(ReaderView& view, const theme::ThemePalette& palette, LayerOrder& layers) {
  if (!view.notice) return;
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  // The pivot of 0.5 and 1 pins the middle of the bottom edge, so a longer notice grows to both
  // sides and a higher one upwards.
  ImGui::SetNextWindowPos(
      {viewport->Pos.x + viewport->Size.x / 2, viewport->Pos.y + viewport->Size.y - kNoticeBottomGap},
      ImGuiCond_Always, {0.5F, 1.0F});
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {kNoticeMargin, kNoticeMargin});
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, kNoticeRounding);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, kNoticeStroke);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, ImGui::ColorConvertU32ToFloat4(to_u32(palette.surface)));
  ImGui::PushStyleColor(ImGuiCol_Border, ImGui::ColorConvertU32ToFloat4(to_u32(palette.border)));
  // Here ImGui paints the background and border from the colours pushed above, so the flag that
  // suppresses them is taken out. The window's size follows its contents.
  ImGui::Begin(area_name("reader-notice", view).c_str(), nullptr,
               (kAreaFlags & ~ImGuiWindowFlags_NoBackground) | ImGuiWindowFlags_AlwaysAutoResize);
  ImGui::PopStyleColor(2);
  ImGui::PopStyleVar(3);
  layers.place(ImGui::GetCurrentWindow(), ImGui::IsWindowAppearing());
  // A copy, because the close button resets the optional that this text would otherwise point
  // into.
  const std::string text = *view.notice;
  reader_notice_row(text, view.notice, palette);
  ImGui::End();
}

void reader_notice_row(std::string_view text, std::optional<std::string>& notice,
                       const theme::ThemePalette& palette) {
  const float font = ImGui::GetFontSize();
  const ImVec2 label = widgets::internal::text_size(text, font);
  const ImVec2 button = widgets::action_button_size(kNoticeClose);
  // The row's size is claimed as a whole, since the window sizes itself to its contents: a label
  // of 200, a spacing of 8 and a button of 30 give 238.
  const ImRect rect = widgets::place_item(
      {label.x + ImGui::GetStyle().ItemSpacing.x + button.x, std::max(label.y, button.y)});
  widgets::add_plain_item(rect);
  const widgets::RowLayout row(rect, widgets::RowDirection::kLeftToRight,
                               widgets::CrossAlign::kCentre);
  (void)widgets::internal::label(text, font, palette.text);
  if (widgets::action_button(kNoticeClose, widgets::ButtonVariant::kGhost, palette).clicked) {
    notice.reset();
    another_frame();
  }
}

}  // namespace tolvane::ui::reader
