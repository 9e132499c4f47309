#include "ui/library/source_rows.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

#include <fmt/format.h>

#include "ui/style/apply_theme_palette.hpp"
#include "ui/widgets/internal/text.hpp"
#include "ui/widgets/row_layout.hpp"
#include "ui/widgets/shared_widgets.hpp"

namespace tolvane::ui::library {
namespace {

using domain::entities::Source;
using style::TextSizes;
using widgets::internal::to_u32;

// Three single-line labels, whatever they say.
float source_row_info_height() {
  const float line = widgets::internal::text_size("0", TextSizes::kBody).y;
  return 3 * line + 2 * ImGui::GetStyle().ItemSpacing.y;
}

float source_row_height() { return std::max(source_row_info_height(), style::kMinControlSize); }

// One card around `source_row`: the row is drawn first on the upper channel, then the frame,
// sized to what the row took, below it. A card out of view only takes its space: each drawn card
// adds some eighty vertices, and a long list would overflow a draw list's 16-bit indices.
void source_card(ImDrawListSplitter& splitter, const Source& source,
                 const theme::ThemePalette& palette, const SourceRowActions& actions) {
  const ImVec2 top_left = ImGui::GetCursorScreenPos();
  const float width = widgets::available_width();
  ImRect card(top_left,
              {top_left.x + width, top_left.y + source_row_height() + 2 * kSourceCardMargin});
  if (ImGui::IsRectVisible(card.Min, card.Max)) {
    ImDrawList* draw_list = ImGui::GetWindowDrawList();
    splitter.Split(draw_list, 2);
    splitter.SetCurrentChannel(draw_list, 1);
    ImGui::SetCursorScreenPos({top_left.x + kSourceCardMargin, top_left.y + kSourceCardMargin});
    ImGui::BeginGroup();
    source_row(source, width - 2 * kSourceCardMargin, palette, actions);
    ImGui::EndGroup();
    card.Max.y = ImGui::GetItemRectMax().y + kSourceCardMargin;
    splitter.SetCurrentChannel(draw_list, 0);
    draw_list->AddRectFilled(card.Min, card.Max, to_u32(palette.surface), kSourceCardRounding);
    draw_list->AddRect(card.Min, card.Max, to_u32(palette.border), kSourceCardRounding,
                       ImDrawFlags_None, kSourceCardOutline);
    splitter.Merge(draw_list);
    ImGui::SetCursorScreenPos(top_left);
  }
  ImGui::ItemSize(card);
  widgets::add_space(kSourceCardGap);
}

}  // namespace

void source_list(const std::vector<Source>& sources, const theme::ThemePalette& palette,
                 const SourceRowActions& actions) {
  const std::vector<Source> drawn = sources;
  ImDrawListSplitter splitter;
  for (const Source& source : drawn) {
    ImGui::PushID(source.id.c_str(), source.id.c_str() + source.id.size());
    source_card(splitter, source, palette, actions);
    ImGui::PopID();
  }
  splitter.ClearFreeMemory();
}

void source_row(const Source& source, float width, const theme::ThemePalette& palette,
                const SourceRowActions& actions) {
  const ImVec2 top_left = ImGui::GetCursorScreenPos();
  const ImRect row(top_left, {top_left.x + width, top_left.y + source_row_height()});
  float info_right = row.Max.x;
  {
    widgets::RowLayout group(row, widgets::RowDirection::kRightToLeft,
                             widgets::CrossAlign::kCentre);
    if (actions) actions(source);
    info_right = group.remaining().Max.x - ImGui::GetStyle().ItemSpacing.x;
  }
  // Names and paths wider than the card are cut before the first button.
  ImGui::PushClipRect(row.Min, {std::max(info_right, row.Min.x), row.Max.y}, true);
  ImGui::SetCursorScreenPos(top_left);
  ImGui::BeginGroup();
  source_row_info(source, palette);
  ImGui::EndGroup();
  ImGui::PopClipRect();
  ImGui::SetCursorScreenPos(top_left);
  ImGui::ItemSize(row);
}

void source_row_info(const Source& source, const theme::ThemePalette& palette) {
  widgets::internal::strong_label(source.name, TextSizes::kBody, palette.text);
  widgets::muted_label(source_count_text(source), palette);
  widgets::muted_label(source.path, palette);
}

std::string source_count_text(const Source& source) {
  return fmt::format("{} comics", source.comic_count.value_or(0));
}

}  // namespace tolvane::ui::library
