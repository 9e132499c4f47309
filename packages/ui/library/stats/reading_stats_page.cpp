/*
 * Draws the reading statistics page anew each frame from data loaded once per visit. The public
 * entry loads if needed, draws the title bar, then either the empty state or a scroll area holding
 * the summary row, the chart and the day cards. The custom-drawn pieces share one pattern: reserve
 * a rectangle with `place_item`, register it with `add_plain_item`, then paint into the window's
 * draw list at positions computed from that rectangle. The week is worked out from `now` in each
 * frame, while the rows stay as loaded.
 */
#include "ui/library/stats/reading_stats_page.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "ui/library/reading_time.hpp"
#include "ui/library/title_bar.hpp"
#include "ui/style/apply_theme_palette.hpp"
#include "ui/texts/ui_text.hpp"
#include "ui/widgets/form_widgets.hpp"
#include "ui/widgets/internal/text.hpp"
#include "ui/widgets/list_card.hpp"
#include "ui/widgets/row_layout.hpp"
#include "ui/widgets/scroll_area.hpp"
#include "ui/widgets/shared_widgets.hpp"
#include "ui/widgets/widget_scope.hpp"

namespace tolvane::ui::library::stats {
namespace {

using style::TextSizes;
using texts::ui_text;
using widgets::internal::to_u32;

// The label key and icon are views, so their text must outlive the card; `summary_row` passes
// literals. The value is owned because it is formatted on the spot.
struct SummaryCard {
  std::string_view label_key;
  std::string value;
  std::string_view icon;
};

// Used by the chart's card and the day cards, so both change together; `summary_card` paints its
// own frame and has to be kept in step by hand.
widgets::ListCardStyle card_style(const theme::ThemePalette& palette) {
  return {.fill = palette.surface, .border = palette.border};
}

// `text` at `size` with its centre at `centre`.
void paint_centred(ImDrawList* draw_list, ImVec2 centre, std::string_view text, float size,
                   theme::Color32 colour) {
  // The corner is rounded down to whole coordinates so that glyphs are not smeared between pixels:
  // a text 33 wide centred at 100 starts at 83, not 83.5.
  const ImVec2 extent = widgets::internal::text_size(text, size);
  widgets::internal::paint_text(draw_list,
                                {IM_FLOOR(centre.x - extent.x / 2), IM_FLOOR(centre.y - extent.y / 2)},
                                text, size, colour);
}

// Only paints: it reserves no layout space, since `summary_row` has already placed the whole row
// as one item.
void summary_card(const ImRect& card, const SummaryCard& summary,
                  const theme::ThemePalette& palette) {
  ImDrawList* draw_list = ImGui::GetWindowDrawList();
  draw_list->AddRectFilled(card.Min, card.Max, to_u32(palette.surface), widgets::kListCardRounding);
  draw_list->AddRect(card.Min, card.Max, to_u32(palette.border), widgets::kListCardRounding,
                     ImDrawFlags_None, widgets::kListCardOutline);
  const ImRect inner(card.Min.x + widgets::kListCardMargin, card.Min.y + widgets::kListCardMargin,
                     card.Max.x - widgets::kListCardMargin, card.Max.y - widgets::kListCardMargin);
  // Pushed after the frame is painted, so that the border is not cut. A long value or label ends
  // at the card's margin instead of running into the next card.
  ImGui::PushClipRect(inner.Min, inner.Max, true);
  const float row_middle = inner.GetCenter().y;
  const ImVec2 box_min{inner.Min.x, IM_FLOOR(row_middle - kSummaryIconBox / 2)};
  draw_list->AddRectFilled(box_min, {box_min.x + kSummaryIconBox, box_min.y + kSummaryIconBox},
                           to_u32(palette.background_alt), kSummaryIconBoxRounding);
  // Centres the icon in its box: (32 - 18) / 2 leaves 7 on each side.
  const float icon_inset = (kSummaryIconBox - kSummaryIconSize) / 2;
  widgets::draw_icon(draw_list, {box_min.x + icon_inset, box_min.y + icon_inset}, summary.icon,
                     palette.accent, kSummaryIconSize, kSummaryIconStroke);

  const texts::UiText label = ui_text(summary.label_key);
  const float value_height = widgets::internal::text_size(summary.value, kSummaryValueSize).y;
  const float label_height = widgets::internal::text_size(label, TextSizes::kBody).y;
  // Value, gap and label are centred as one block: heights of 18 and 16 with the gap of 2 make 36,
  // so the block starts 18 above the middle.
  const float block_top =
      IM_FLOOR(row_middle - (value_height + kSummaryLineGap + label_height) / 2);
  const float text_left = box_min.x + kSummaryIconBox + kSummaryItemGap;
  widgets::internal::paint_text(draw_list, {text_left, block_top}, summary.value,
                                kSummaryValueSize, palette.text_secondary);
  widgets::internal::paint_text(draw_list,
                                {text_left, block_top + value_height + kSummaryLineGap}, label,
                                TextSizes::kBody, palette.text_muted);
  ImGui::PopClipRect();
}

void summary_row(const ReadingStats& stats, const theme::ThemePalette& palette) {
  const SummaryCard cards[] = {
      {"reading_stats.total_time", reading_time_text(stats.total_seconds), "clock"},
      {"reading_stats.reading_days", std::to_string(stats.reading_days), "calendar-days"},
      {"reading_stats.read_comics", std::to_string(stats.read_comics), "book-open"},
      {"reading_stats.daily_average", reading_time_text(stats.daily_average_seconds),
       "trending-up"},
  };
  // Four cards have three gaps between them, 36 in all: 836 available gives cards 200 wide. An
  // area narrower than the gaps gives width 0, not a negative one.
  constexpr float kGaps = 3 * kSummaryGap;
  const float available = widgets::available_width();
  const float width = std::max((available - kGaps) / 4, 0.0F);
  const ImRect row = widgets::place_item({available, kSummaryCardHeight});
  widgets::add_plain_item(row);
  float left = row.Min.x;
  for (const SummaryCard& card : cards) {
    summary_card({{left, row.Min.y}, {left + width, row.Max.y}}, card, palette);
    // With cards 200 wide, the second starts 212 right of the first.
    left += width + kSummaryGap;
  }
}

void weekly_chart(const ReadingStats& stats, const WeekDates& week,
                  const theme::ThemePalette& palette) {
  const float width = widgets::available_width();
  const ImRect area = widgets::place_item({width, kChartHeight});
  widgets::add_plain_item(area);
  // `totals` and `week` share one index, so the bar, its value and its weekday at position i
  // belong to the same date.
  const std::array<std::uint64_t, kWeekLength> totals = week_totals(stats.daily, week);
  const std::uint64_t largest = chart_scale(totals);
  ImDrawList* draw_list = ImGui::GetWindowDrawList();
  for (std::size_t i = 0; i < kWeekLength; ++i) {
    const BarPlace bar = bar_place(area.Min.x, area.Min.y, width, i, totals[i], largest);
    draw_list->AddRectFilled({bar.x - kBarHalfWidth, bar.bar_top}, {bar.x + kBarHalfWidth, bar.baseline},
                             to_u32(palette.accent), kBarRounding);
    // Measured from the bar's own top, so the value rides on the bar: over the tallest, its centre
    // is 135 - 120 - 12 = 3 points below the area's top.
    paint_centred(draw_list, {bar.x, bar.bar_top - kBarLabelLift}, bar_value_text(totals[i]),
                  kBarValueSize, palette.text_muted);
    const std::optional<std::string_view> weekday = weekday_key(week[i]);
    // A date that cannot be read loses only its weekday label; its bar and value are still drawn.
    if (weekday) {
      paint_centred(draw_list, {bar.x, area.Min.y + kWeekdayLabelY}, ui_text(*weekday),
                    kWeekdaySize, palette.text_muted);
    }
  }
}

// One comic's row: its name from the left and its time from the right, both centred on the
// row's height, the name cut before the time.
void day_row(const domain::entities::DailyComicDuration& row, float width,
             const theme::ThemePalette& palette) {
  const float height = widgets::internal::text_size(row.comic_name, TextSizes::kBody).y + kRowPadding;
  const ImRect rect = widgets::place_item({width, height});
  widgets::add_plain_item(rect);
  float name_right = rect.Max.x;
  {
    // The time is laid out first because its width decides where the name must end. The space left
    // is read while the row layout is still open.
    widgets::RowLayout right(rect, widgets::RowDirection::kRightToLeft, widgets::CrossAlign::kCentre);
    reading_time_label(row);
    name_right = right.remaining().Max.x - ImGui::GetStyle().ItemSpacing.x;
  }
  // When the time fills the row, `max` keeps the clip rectangle from turning inside out; it
  // becomes empty and the name vanishes.
  ImGui::PushClipRect(rect.Min, {std::max(name_right, rect.Min.x), rect.Max.y}, true);
  {
    // Laid out over the full row, not the space left: the clip above does the cutting, so the name
    // keeps its place whatever the time's width.
    widgets::RowLayout left(rect, widgets::RowDirection::kLeftToRight, widgets::CrossAlign::kCentre);
    widgets::internal::label(row.comic_name, TextSizes::kBody, palette.text);
  }
  ImGui::PopClipRect();
}

void day_card(const DayCard& card, const theme::ThemePalette& palette) {
  // The right border clear of the scroll bar, as the other pages' cards.
  widgets::content_card(card_style(palette), widgets::available_width() - widgets::kListCardOutline,
                        [&](float inner_width) {
                          widgets::internal::label(card.date, TextSizes::kBody, palette.text);
                          for (const auto& row : card.rows) day_row(row, inner_width, palette);
                        });
  // Follows each card, the last one included.
  widgets::add_space(kDayCardGap);
}

}  // namespace

void show_reading_stats_page(ReadingStatsPage& page, const LibraryFrame& frame,
                             const std::shared_ptr<core::state::AppState>& app_state,
                             domain::entities::UtcDateTime now,
                             const theme::ThemePalette& palette) {
  // The container is dereferenced unchecked, so `app_state` must not be null.
  show_reading_stats_page(page, frame, app_state->reading_session_repo(), now, palette);
}

void show_reading_stats_page(ReadingStatsPage& page, const LibraryFrame& frame,
                             const persistence::repositories::ReadingSessionRepository& sessions,
                             domain::entities::UtcDateTime now,
                             const theme::ThemePalette& palette) {
  // The load holds up this one frame; later frames reuse the result. Resetting `page.stats` makes
  // the next draw query again. It has to come before `*page.stats` is read below.
  if (!page.stats) page.stats = load_reading_stats(sessions);
  const texts::UiText title = ui_text("reading_stats.title");
  // Drawn before the test for data, so the sidebar toggle and the window buttons are there on an
  // empty page too. Both callbacks run within this call, which lets them capture locals by
  // reference.
  page_title_bar(
      frame.window, title, palette, [&] { title_bar_left_area(frame.window, title, palette); },
      [&] { window_buttons_area(palette); });

  const ReadingStats& stats = *page.stats;
  // Tests the all-time total, not the week's: someone who last read a month ago still gets the
  // summary cards, with a chart of minimum bars marked "0s" and no day cards.
  if (stats.total_seconds == 0) {
    widgets::empty_state("clock", ui_text("reading_stats.no_data"), palette);
    return;
  }
  const WeekDates week = week_dates(now);
  const bool gliding = widgets::scroll_area("reading-stats", {0, 0}, page.scroll, palette, [&] {
    summary_row(stats, palette);
    widgets::add_space(kSectionGap);
    widgets::section_title(ui_text("reading_stats.weekly_trend"), palette);
    widgets::content_card(card_style(palette),
                          widgets::available_width() - widgets::kListCardOutline,
                          [&](float /*inner_width*/) { weekly_chart(stats, week, palette); });
    widgets::add_space(kSectionGap);
    widgets::section_title(ui_text("reading_stats.daily_breakdown"), palette);
    for (const DayCard& card : day_cards(stats.comic_rows, week)) day_card(card, palette);
  });
  // A glide needs further frames to go on moving, and without input none might come, so one is
  // asked for. `repaint` may be unset.
  if (gliding && frame.repaint) frame.repaint();
}

}  // namespace tolvane::ui::library::stats
