#include "ui/library/source_rows.hpp"

#include <imgui.h>

#include <algorithm>

#include <fmt/format.h>

#include "ui/style/apply_theme_palette.hpp"
#include "ui/widgets/internal/text.hpp"
#include "ui/widgets/list_card.hpp"
#include "ui/widgets/shared_widgets.hpp"

namespace tolvane::ui::library {
namespace {

using domain::entities::Source;
using style::TextSizes;

// Three single-line labels, whatever they say.
float source_row_info_height() {
  const float line = widgets::internal::text_size("0", TextSizes::kBody).y;
  return 3 * line + 2 * ImGui::GetStyle().ItemSpacing.y;
}

float source_row_height() { return std::max(source_row_info_height(), style::kMinControlSize); }

}  // namespace

void source_list(const std::vector<Source>& sources, const theme::ThemePalette& palette,
                 const SourceRowActions& actions) {
  const std::vector<Source> drawn = sources;
  const widgets::ListCardStyle card{
      .fill = palette.surface, .border = palette.border, .gap = kSourceCardGap};
  const float height = source_row_height();
  for (const Source& source : drawn) {
    ImGui::PushID(source.id.c_str(), source.id.c_str() + source.id.size());
    widgets::list_card(card, height,
                       [&](float width) { source_row(source, width, palette, actions); });
    ImGui::PopID();
  }
}

void source_row(const Source& source, float width, const theme::ThemePalette& palette,
                const SourceRowActions& actions) {
  widgets::list_row(
      width, source_row_height(), [&] { source_row_info(source, palette); },
      [&] {
        if (actions) actions(source);
      });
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
