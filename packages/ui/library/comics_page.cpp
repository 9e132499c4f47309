/*
 * Draws the grid of comic and series cards for a section or an open series and returns the id of a
 * clicked comic. Each frame show_comics builds a key from the view's state, fetches the data for
 * it, draws the title bar, answers a pending page key and then lays out the rows near the view
 * inside a scroll area. The card that holds the focus is recorded while drawing and read by the
 * next frame's page key. Clicks on cards are gathered in locals and acted on after the grid is
 * drawn.
 */
#include <cmath>
#include <span>

#include "ui/library/comic_grid.hpp"
#include "ui/library/library_view.hpp"
#include "ui/library/title_bar.hpp"
#include "ui/texts/ui_text.hpp"
#include "ui/widgets/form_widgets.hpp"
#include "ui/widgets/keyboard_focus.hpp"
#include "ui/widgets/scroll_area.hpp"

namespace tolvane::ui::library {
namespace {

std::string_view empty_text_key(ComicSection section) {
  switch (section) {
    case ComicSection::kContinueReading:
      return "empty.no_recent";
    case ComicSection::kAllComics:
      return "empty.no_comics";
    case ComicSection::kFavorites:
      return "empty.no_favorites";
  }
  // Reached for a value outside the three enumerators, since the switch has no default.
  return "empty.no_comics";
}

// A series' stacked covers and its member count; none and 0 for a series the data lacks.
std::span<const domain::entities::Comic> previews_of(const ComicGridData& data,
                                                     const std::string& series_id) {
  // The returned span owns nothing, so it must not outlive `data`; show_comics holds a handle to
  // the data for the whole frame.
  const auto found = data.previews.find(series_id);
  if (found == data.previews.end()) return {};
  return found->second;
}
std::size_t member_count_of(const ComicGridData& data, const std::string& series_id) {
  const auto found = data.member_counts.find(series_id);
  return found != data.member_counts.end() ? found->second : 0;
}

// The distance between the tops of neighbouring rows, so a row's top is its index times this.
constexpr float kRowStep = kCardHeight + kGridRowGap;
static_assert(widgets::kWheelStep * 3 >= kRowStep, "a wheel notch moves a third of a grid row");

// The card a page key takes the focus to from card `from` of `count`, rows of `columns`, a
// screenful being `rows_per_screen` rows.
std::size_t page_key_target(widgets::PageKey key, std::size_t from, std::size_t count,
                            std::size_t columns, std::size_t rows_per_screen) {
  // With 3 rows of 5 columns a screenful is 15 cards: Page Down from card 7 of 40 gives 22, and
  // from 30 it stops at 39. Page Up from 22 gives 7, and from 7 it gives 7 % 5 = 2, the same
  // column in the top row. `count` and `columns` must be at least 1, because End and the clamp
  // subtract 1 from an unsigned count.
  const std::size_t screenful = rows_per_screen * columns;
  switch (key) {
    case widgets::PageKey::kHome:
      return 0;
    case widgets::PageKey::kEnd:
      return count - 1;
    case widgets::PageKey::kPageDown:
      return std::min(count - 1, from + screenful);
    case widgets::PageKey::kPageUp:
      return from >= screenful ? from - screenful : from % columns;
    case widgets::PageKey::kNone:
      break;
  }
  return from;
}

}  // namespace

// Returns none while the data is pending or the grid is empty. A clicked series is not returned:
// it goes into `open_series`, which gives the next frame another key.
std::optional<std::string> LibraryView::show_comics(
    LibraryFrame& frame, const std::shared_ptr<core::state::AppState>& app_state,
    const std::shared_ptr<platform::runtime::Runtime>& runtime,
    const theme::ThemePalette& palette, ComicSection section) {
  const float width = ImGui::GetContentRegionAvail().x;
  const GridKey key{open_series, refresh_generation, section, page};
  // A handle of its own: a click below may open a series, which changes the key. None until
  // the first answer for this page, section and series.
  const std::shared_ptr<const ComicGridData> data =
      comic_grid.data_for(app_state, runtime, key, frame.repaint);

  // The cast holds because the sections share the values 0 to 2 with the first three pages. The
  // text stays in a local because `title` may be a view into it.
  const texts::UiText section_title = texts::ui_text(page_title_key(static_cast<LibraryPage>(section)));
  const std::string_view title = data && data->series_title ? std::string_view(*data->series_title)
                                                            : section_title.view();
  bool detect_clicked = false;
  page_title_bar(
      frame.window, title, palette,
      [&] { grid_title_bar_left_area(frame.window, title, open_series, palette); },
      [&] {
        detect_clicked = grid_title_bar_right_area(
            page, refresh_generation, series_detection_running,
            [&] { import_from_picker(import_state, {app_state, runtime, frame.repaint}, palette); },
            palette);
      });
  if (detect_clicked && app_state && runtime) {
    // Set before the task is spawned, so the title bar of the next frame already sees a detection
    // running.
    series_detection_running = true;
    (void)runtime->spawn(
        detect_series_task(task_done_sender(), app_state, frame.repaint, series_detection()));
  }

  // The title bar is drawn by now, so it shows while the data is pending and over an empty section
  // too.
  if (!data) return std::nullopt;
  if (data->is_empty) {
    widgets::empty_state("search", texts::ui_text(empty_text_key(section)), palette);
    return std::nullopt;
  }

  const GridGeometry geometry = GridGeometry::of(width);
  // Rounds up so a partly filled last row counts: 11 items in 4 columns give (11 + 3) / 4 = 3
  // rows.
  const std::size_t rows = (data->items.size() + geometry.columns - 1) / geometry.columns;
  const float row_step = kRowStep;
  // Only the rows in view are drawn: Home, End, Page Up and Page Down from a card scroll the
  // grid to the card they go to, which takes the focus as it is drawn.
  widgets::KeyboardFocus* focus = widgets::installed_keyboard_focus();
  std::optional<std::size_t> page_target;
  // `focused_item` comes from an earlier frame, perhaps with other data, so it is checked against
  // the current items before it is used as an index.
  if (focus != nullptr && focus->page_key() != widgets::PageKey::kNone && comic_grid.focused_item &&
      *comic_grid.focused_item < data->items.size()) {
    const float viewport = ImGui::GetContentRegionAvail().y;
    // A view 700 high with rows 300 apart holds 2 whole rows. The minimum of 1 lets the page keys
    // move even when the view is shorter than a row.
    const auto rows_per_screen =
        static_cast<std::size_t>(std::max(1.0F, std::floor(viewport / row_step)));
    const std::size_t target = page_key_target(focus->take_page_key(), *comic_grid.focused_item,
                                               data->items.size(), geometry.columns, rows_per_screen);
    const float target_top = static_cast<float>(target / geometry.columns) * row_step;
    const float screen = static_cast<float>(rows_per_screen) * row_step;
    // Moving by a screenful first carries the view along with the focus; the checks after it
    // correct what that leaves out of view. Home from row 9 with 2 rows a screen moves up 2 rows,
    // then scrolls on to 0.
    if (target > *comic_grid.focused_item) comic_grid.scroll.scroll_by(screen);
    if (target < *comic_grid.focused_item) comic_grid.scroll.scroll_by(-screen);
    const float offset = comic_grid.scroll.offset();
    if (target_top < offset) {
      comic_grid.scroll.scroll_to(target_top);
    } else if (target_top + kCardHeight > offset + viewport) {
      // Puts the card's bottom edge on the view's bottom edge. For a top of 1800, a card 280 high
      // and a view of 700 the offset becomes 1380.
      comic_grid.scroll.scroll_to(target_top + kCardHeight - viewport);
    }
    page_target = target;
  }
  // Cleared once the page key has used it, and set again below if a card drawn this frame has the
  // focus.
  comic_grid.focused_item.reset();
  CardResources resources{covers, frame.textures, comic_grid.cover_keys, comic_grid.card_texts};
  const CardMenuPlace menu{frame.gui, app_state.get(), section, card_menu};
  std::optional<std::string> chosen;
  std::optional<std::string> opened_series;

  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {geometry.gap, kGridRowGap});
  const bool moving = widgets::scroll_area("comic-grid", {0, 0}, comic_grid.scroll, palette, [&] {
    const float top = ImGui::GetCursorPosY();
    const float offset = comic_grid.scroll.offset();
    const float viewport = ImGui::GetWindowHeight();
    // Only the rows in view are laid out.
    const auto first = static_cast<std::size_t>(std::max(0.0F, std::floor(offset / row_step)));
    const std::size_t last =
        std::min(rows, static_cast<std::size_t>(std::ceil((offset + viewport) / row_step)) + 1);
    // An offset past the last row would put `first` above `last`; the max makes that an empty
    // range. The end may exceed the item count when the last row is partly filled.
    comic_grid.items_in_view = {first * geometry.columns,
                                std::max(first, last) * geometry.columns};
    for (std::size_t row = first; row < last; ++row) {
      // Placed from the row's index rather than after the previous row, so rows that are skipped
      // still take up their space.
      ImGui::SetCursorPosY(top + static_cast<float>(row) * row_step);
      const std::size_t begin = row * geometry.columns;
      const std::size_t end = std::min(data->items.size(), begin + geometry.columns);
      for (std::size_t i = begin; i < end; ++i) {
        if (i > begin) ImGui::SameLine(0, geometry.gap);
        // Taken before the card is drawn, so the calls with this mark below concern what this card
        // adds.
        const std::size_t focus_mark = focus != nullptr ? focus->added() : 0;
        const GridItem& item = data->items[i];
        // An item whose index lies outside its list draws no card but keeps its position in the
        // count.
        if (item.kind == GridItemKind::kComic && item.index < data->comics.size()) {
          const domain::entities::Comic& comic = data->comics[item.index];
          if (auto clicked = comic_card_menu(resources, menu, comic, palette)) chosen = clicked;
        } else if (item.kind == GridItemKind::kSeries && item.index < data->series.size()) {
          const domain::entities::Series& series = data->series[item.index];
          if (series_card(resources, series, previews_of(*data, series.id),
                          member_count_of(*data, series.id), palette)) {
            opened_series = series.id;
          }
        }
        if (focus == nullptr) continue;
        if (page_target == i) focus->give_since(focus_mark);
        if (focus->focused_since(focus_mark)) comic_grid.focused_item = i;
      }
    }
    // The content is as tall as every row, whatever was laid out.
    ImGui::SetCursorPosY(top + static_cast<float>(rows) * row_step - kGridRowGap);
  });
  ImGui::PopStyleVar();
  if (moving) frame.repaint();

  // Changed after the drawing, so the whole grid was drawn for one key.
  if (opened_series) open_series = std::move(opened_series);
  if (chosen && app_state) {
    // A comic gone meanwhile, or a failed write, still opens, and nothing is said of it.
    (void)app_state->comic_repo().set_last_read_time(*chosen, domain::entities::utc_now());
  }
  return chosen;
}

}  // namespace tolvane::ui::library
