/*
 * Draws framed cards and the rows inside them, claiming each one's place from the corner noted
 * before drawing. content_card draws the body before the frame because the card's height is known
 * only afterwards. list_card is given the height, so it can reserve a hidden card's space without
 * running the body. list_row lays out its actions first, since the width they leave decides where
 * the info is cut.
 */
#include "ui/widgets/list_card.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

#include "ui/widgets/internal/text.hpp"
#include "ui/widgets/row_layout.hpp"

namespace tolvane::ui::widgets {

void content_card(const ListCardStyle& style, float width,
                  const std::function<void(float inner_width)>& body) {
  const ImVec2 top_left = ImGui::GetCursorScreenPos();
  // The body first on the upper channel, then the frame, sized to what the body took, below.
  ImDrawList* draw_list = ImGui::GetWindowDrawList();
  ImDrawListSplitter splitter;
  // Channel 0 merges beneath channel 1, so the frame, though drawn last, ends up behind the body.
  splitter.Split(draw_list, 2);
  splitter.SetCurrentChannel(draw_list, 1);
  ImGui::SetCursorScreenPos({top_left.x + kListCardMargin, top_left.y + kListCardMargin});
  // Rows as wide as the available width stop at the inner margin, not on the outline.
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const float content_right = window->ContentRegionRect.Max.x;
  const float work_right = window->WorkRect.Max.x;
  window->ContentRegionRect.Max.x = window->WorkRect.Max.x = top_left.x + width - kListCardMargin;
  ImGui::BeginGroup();
  body(width - 2 * kListCardMargin);
  ImGui::EndGroup();
  window->ContentRegionRect.Max.x = content_right;
  window->WorkRect.Max.x = work_right;
  const ImRect card(top_left, {top_left.x + width, ImGui::GetItemRectMax().y + kListCardMargin});
  splitter.SetCurrentChannel(draw_list, 0);
  draw_list->AddRectFilled(card.Min, card.Max, internal::to_u32(style.fill), kListCardRounding);
  draw_list->AddRect(card.Min, card.Max, internal::to_u32(style.border), kListCardRounding,
                     ImDrawFlags_None, kListCardOutline);
  splitter.Merge(draw_list);
  ImGui::SetCursorScreenPos(top_left);
  ImGui::ItemSize(card);
}

void list_card(const ListCardStyle& style, float body_height,
               const std::function<void(float inner_width)>& body) {
  const ImVec2 top_left = ImGui::GetCursorScreenPos();
  const float width = available_width();
  // A body of 40 makes the card 64 high. If body_height differs from what the body takes, the list
  // changes height as cards come into view.
  const ImRect card(top_left, {top_left.x + width, top_left.y + body_height + 2 * kListCardMargin});
  if (ImGui::IsRectVisible(card.Min, card.Max)) {
    content_card(style, width, body);
  } else {
    ImGui::ItemSize(card);
  }
  add_space(style.gap);
}

void list_row(float width, float height, const std::function<void()>& info,
              const std::function<void()>& actions) {
  const ImVec2 top_left = ImGui::GetCursorScreenPos();
  const ImRect row(top_left, {top_left.x + width, top_left.y + height});
  float info_right = row.Max.x;
  {
    // The inner scope closes this row before info runs; otherwise info's widgets would take their
    // places from the actions' row.
    RowLayout group(row, RowDirection::kRightToLeft, CrossAlign::kCentre);
    if (actions) actions();
    // In a row from 0 to 300 with spacing 8 and one action 40 wide, remaining() ends at 252 and
    // the info at 244.
    info_right = group.remaining().Max.x - ImGui::GetStyle().ItemSpacing.x;
  }
  ImGui::PushClipRect(row.Min, {std::max(info_right, row.Min.x), row.Max.y}, true);
  ImGui::SetCursorScreenPos(top_left);
  ImGui::BeginGroup();
  info();
  ImGui::EndGroup();
  ImGui::PopClipRect();
  ImGui::SetCursorScreenPos(top_left);
  ImGui::ItemSize(row);
}

}  // namespace tolvane::ui::widgets
