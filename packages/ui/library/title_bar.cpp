/*
 * Paints the band across the top of a library page, lets two callbacks fill its left and right
 * areas, and leaves the cursor below it for the page's content. The other public functions are
 * contents for those callbacks: they place widgets in the row layout that `page_title_bar` has
 * opened, so the order of their calls is the order on screen. Sidebar state is kept with the ImGui
 * context, whereas the open series and the refresh counter are the caller's variables, changed in
 * place on a click.
 */
#include "ui/library/title_bar.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "ui/library/sidebar.hpp"
#include "ui/shell/window_chrome.hpp"
#include "ui/texts/ui_text.hpp"
#include "ui/widgets/internal/text.hpp"
#include "ui/widgets/row_layout.hpp"
#include "ui/widgets/shared_widgets.hpp"
#include "ui/widgets/window_controls.hpp"

namespace tolvane::ui::library {
namespace {

using widgets::internal::to_u32;

// The cursor's move below the band is rounded to multiples of this, 0.03125 points.
constexpr float kLayoutStep = 1.0F / 32;

// The sidebar toggle and the separator after it.
void toggle_and_separator(const theme::ThemePalette& palette) {
  if (widgets::icon_button("panel-left", texts::ui_text("actions.toggle_sidebar"), palette).clicked) {
    ImGuiContext* gui = ImGui::GetCurrentContext();
    set_sidebar_collapsed(gui, !sidebar_collapsed(gui));
  }
  const ImRect separator = widgets::place_item({kTitleSeparatorWidth, kTitleSeparatorHeight});
  widgets::add_plain_item(separator);
  ImGui::GetWindowDrawList()->AddRectFilled(separator.Min, separator.Max, to_u32(palette.border));
}

// The title, which moves the window when dragged and maximises or restores it when
// double-clicked.
void page_title(shell::PlatformWindow& window, std::string_view title,
                const theme::ThemePalette& palette) {
  const ImRect rect = widgets::place_item(widgets::internal::text_size(title, kPageTitleSize));
  ImGui::ItemSize(rect);
  const ImGuiID id = ImGui::GetID("library-page-title");
  // `ItemAdd` is false when the title is clipped away entirely. It is then neither painted nor
  // clickable, but its space stays taken because `ItemSize` has already run.
  if (!ImGui::ItemAdd(rect, id)) return;
  bool hovered = false;
  bool held = false;
  ImGui::ButtonBehavior(rect, id, &hovered, &held);
  widgets::internal::paint_text(ImGui::GetWindowDrawList(), rect.Min, title, kPageTitleSize,
                                palette.text);
  // One or the other, so that the frame of a double-click does not also begin a drag. A window
  // that cannot tell its state counts as not maximised, so the double-click maximises it.
  if (hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
    window.set_maximized(!window.maximized().value_or(false));
  } else {
    shell::drag_window(window);
  }
}

}  // namespace

void page_title_bar(shell::PlatformWindow& window, std::string_view title,
                    const theme::ThemePalette& palette, const std::function<void()>& left,
                    const std::function<void()>& right) {
  const ImVec2 top = ImGui::GetCursorScreenPos();
  const float content_right = top.x + ImGui::GetContentRegionAvail().x;
  // Reaches past the content by the same amount above, left and right. The width is taken from the
  // cursor before any widget moves it.
  const ImRect band{{top.x - kTitleBandAbove, top.y - kTitleBandAbove},
                    {content_right + kTitleBandAbove, top.y + kTitleBandBelow}};
  // The band covers the page margins, outside the page's clip rectangle.
  ImGui::PushClipRect(band.Min, band.Max, false);
  ImDrawList* draw_list = ImGui::GetWindowDrawList();
  draw_list->AddRectFilled(band.Min, band.Max, to_u32(palette.background_alt), kTitleBandRounding,
                           ImDrawFlags_RoundCornersTop);
  draw_list->AddRectFilled({band.Min.x, band.Max.y - 1}, band.Max, to_u32(palette.border));
  // The right area first: the left one ends before its leftmost item, so that a long title is
  // clipped there; the drag area last, so that the areas' widgets take the pointer over it.
  float right_area_left = 0;
  {
    const ImRect area{{band.Min.x + kTitleAreaInset, band.Min.y},
                      {band.Max.x - kTitleAreaInset, band.Max.y}};
    // Separate ID scopes keep equal widget names in the two areas from colliding.
    ImGui::PushID("library-titlebar-right");
    widgets::RowLayout row(area, widgets::RowDirection::kRightToLeft, widgets::CrossAlign::kCentre);
    right();
    // In a right-to-left row the free space ends where the leftmost item begins. It must be read
    // after `right()` has placed its items and before the row closes.
    right_area_left = row.remaining().Max.x;
    ImGui::PopID();
  }
  {
    // The left area ends at its own inset or at the right area's items, whichever comes first.
    const ImRect area{{band.Min.x + kTitleAreaInset, band.Min.y},
                      {std::min(band.Max.x - kTitleLeftAreaEndInset, right_area_left), band.Max.y}};
    ImGui::PushClipRect(area.Min, area.Max, true);
    ImGui::PushID("library-titlebar-left");
    {
      widgets::RowLayout row(area, widgets::RowDirection::kLeftToRight,
                             widgets::CrossAlign::kCentre);
      left();
    }
    ImGui::PopID();
    ImGui::PopClipRect();
  }
  shell::header_drag_area(window, band.Min, band.Max, title);
  ImGui::PopClipRect();
  const float content_top = band.Max.y + kTitleBarGapBelow;
  const float cursor_y = ImGui::GetCursorScreenPos().y;
  // Moves the cursor down only, back to the page's left edge; if the areas left it lower already,
  // it stays there. A gap of 20.02 is 640.64 steps, rounded to 641, so the cursor advances
  // 20.03125.
  if (cursor_y < content_top) {
    const float advanced = cursor_y + std::round((content_top - cursor_y) / kLayoutStep) * kLayoutStep;
    ImGui::SetCursorScreenPos({top.x, advanced});
  }
}

void title_bar_left_area(shell::PlatformWindow& window, std::string_view title,
                         const theme::ThemePalette& palette) {
  toggle_and_separator(palette);
  page_title(window, title, palette);
}

void grid_title_bar_left_area(shell::PlatformWindow& window, std::string_view title,
                              std::optional<std::string>& open_series,
                              const theme::ThemePalette& palette) {
  toggle_and_separator(palette);
  // The back button exists only while a series is open. The title is drawn after the reset, so it
  // must not be a view into the string held by `open_series`; this frame still shows the title
  // passed in.
  if (open_series &&
      widgets::icon_button("arrow-left", texts::ui_text("actions.back"), palette).clicked) {
    open_series.reset();
  }
  page_title(window, title, palette);
}

void window_buttons_area(const theme::ThemePalette& palette) {
  widgets::page_header_with_window_controls(palette);
}

// Meant for a right-to-left row: the window buttons come first and stand outermost, each later
// button further left. The result is true only in the frame in which series detection was clicked;
// starting it is left to the caller.
bool grid_title_bar_right_area(LibraryPage page, std::uint64_t& refresh_generation,
                               bool series_detection_running,
                               const std::function<void()>& import_button,
                               const theme::ThemePalette& palette) {
  window_buttons_area(palette);
  if (widgets::icon_button("rotate-ccw", texts::ui_text("actions.refresh"), palette).clicked) {
    // Only the counter changes here; nothing is reloaded in this call.
    ++refresh_generation;
  }
  if (page != LibraryPage::kAllComics) return false;
  if (import_button) import_button();
  // While detection runs its button is not drawn, so a second run cannot be requested from here.
  if (series_detection_running) return false;
  return widgets::icon_button("sparkles", texts::ui_text("actions.auto_detect_series"), palette)
      .clicked;
}

}  // namespace tolvane::ui::library
