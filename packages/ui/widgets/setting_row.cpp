/*
 * Lays out one settings row as two row layouts: the texts are placed from the left, then a
 * right-to-left row takes the width that remains and the caller's `controls` draw into it. The
 * texts must come first, because what they use decides the space left.
 */
#include "ui/widgets/setting_row.hpp"

#include <algorithm>

#include "ui/widgets/internal/text.hpp"
#include "ui/widgets/row_layout.hpp"

namespace tolvane::ui::widgets {

void setting_row(std::string_view title, std::optional<std::string_view> description,
                 theme::Color32 title_colour, theme::Color32 description_colour,
                 const std::function<void()>& controls) {
  RowLayout row(kSettingRowHeight, RowDirection::kLeftToRight, CrossAlign::kCentre);
  if (description) {
    const ImVec2 title_size = internal::text_size(title, kSettingTextSize);
    const ImVec2 description_size = internal::text_size(*description, kSettingTextSize);
    const ImRect column = place_item({std::max(title_size.x, description_size.x),
                                      title_size.y + kSettingLineGap + description_size.y});
    add_plain_item(column);
    ImDrawList* draw_list = ImGui::GetWindowDrawList();
    internal::paint_text(draw_list, column.Min, title, kSettingTextSize, title_colour);
    internal::paint_text(draw_list, {column.Min.x, column.Min.y + title_size.y + kSettingLineGap},
                         *description, kSettingTextSize, description_colour);
  } else {
    internal::label(title, kSettingTextSize, title_colour);
  }
  RowLayout right(row.remaining(), RowDirection::kRightToLeft, CrossAlign::kCentre);
  controls();
}

}  // namespace tolvane::ui::widgets
