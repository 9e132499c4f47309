/*
 * Hands out item places along the innermost open row, or at the ImGui cursor when that row belongs
 * to another window or none is open. Open rows form a per-thread stack linked through enclosing_,
 * so they must close in the reverse order of opening. A row tracks its own edge; the cursor and
 * line state it saved at opening come back when it is destroyed.
 */
#include "ui/widgets/row_layout.hpp"

#include <algorithm>

namespace tolvane::ui::widgets {
namespace {

thread_local RowLayout* innermost_row = nullptr;

}  // namespace

RowLayout::RowLayout(ImRect rect, RowDirection direction, CrossAlign align)
    : rect_(rect), direction_(direction), align_(align) {
  open();
}

RowLayout::RowLayout(float height, RowDirection direction, CrossAlign align)
    : rect_(place_item({available_width(), height})), direction_(direction), align_(align) {
  // Claimed before open(), while the enclosing layout is still the current one; the saved cursor
  // is then already past this row.
  add_plain_item(rect_);
  open();
}

void RowLayout::open() {
  edge_ = direction_ == RowDirection::kLeftToRight ? rect_.Min.x : rect_.Max.x;
  window_ = ImGui::GetCurrentWindow();
  const ImGuiWindowTempData& dc = window_->DC;
  saved_ = {dc.CursorPos,          dc.CursorPosPrevLine,     dc.PrevLineSize,
            dc.CurrLineSize,       dc.PrevLineTextBaseOffset, dc.CurrLineTextBaseOffset};
  enclosing_ = innermost_row;
  innermost_row = this;
}

RowLayout::~RowLayout() {
  innermost_row = enclosing_;
  ImGuiWindowTempData& dc = window_->DC;
  dc.CursorPos = saved_.position;
  dc.CursorPosPrevLine = saved_.previous_line;
  dc.PrevLineSize = saved_.previous_line_size;
  dc.CurrLineSize = saved_.line_size;
  dc.PrevLineTextBaseOffset = saved_.previous_line_baseline;
  dc.CurrLineTextBaseOffset = saved_.line_baseline;
}

// Right to left from 300 with spacing 8, items 40 and 60 wide start at 260 and 192. An item wider
// than what is left is not shrunk and runs past the far edge.
ImRect RowLayout::take(ImVec2 size) {
  const float spacing = started_ ? ImGui::GetStyle().ItemSpacing.x : 0;
  started_ = true;
  const float y = align_ == CrossAlign::kCentre ? rect_.Min.y + (rect_.GetHeight() - size.y) / 2
                                                : rect_.Min.y;
  float x = 0;
  if (direction_ == RowDirection::kLeftToRight) {
    x = edge_ + spacing;
    edge_ = x + size.x;
  } else {
    x = edge_ - spacing - size.x;
    edge_ = x;
  }
  return {{x, y}, {x + size.x, y + size.y}};
}

void RowLayout::space(float points) {
  edge_ += direction_ == RowDirection::kLeftToRight ? points : -points;
}

// Leaves out the spacing due before the next item, so an item of this width fits exactly. The
// clamp gives a full row zero width instead of a negative one.
ImRect RowLayout::remaining() const {
  const float spacing = started_ ? ImGui::GetStyle().ItemSpacing.x : 0;
  if (direction_ == RowDirection::kLeftToRight) {
    return {{std::min(edge_ + spacing, rect_.Max.x), rect_.Min.y}, rect_.Max};
  }
  return {rect_.Min, {std::max(edge_ - spacing, rect_.Min.x), rect_.Max.y}};
}

namespace {

// The innermost row when it belongs to the window being drawn (a popup opened from a row's
// callback lays out on its own).
RowLayout* current_row() {
  RowLayout* row = innermost_row;
  return row != nullptr && ImGui::GetCurrentWindow() == row->window() ? row : nullptr;
}

}  // namespace

ImRect place_item(ImVec2 size) {
  ImRect rect;
  if (RowLayout* row = current_row()) {
    rect = row->take(size);
  } else {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    rect = {at, {at.x + size.x, at.y + size.y}};
  }
  ImGui::SetCursorScreenPos(rect.Min);
  return rect;
}

float available_width() {
  if (RowLayout* row = current_row()) return std::max(0.0F, row->remaining().GetWidth());
  return std::max(0.0F, ImGui::GetContentRegionAvail().x);
}

void add_space(float points) {
  if (RowLayout* row = current_row()) {
    row->space(points);
    return;
  }
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() + points);
}

// ItemSize advances from the current cursor, not from `rect`, so place_item must have set the
// cursor to the rectangle's corner just before.
void add_plain_item(const ImRect& rect) {
  ImGui::ItemSize(rect.GetSize());
  ImGui::ItemAdd(rect, 0);
}

}  // namespace tolvane::ui::widgets
