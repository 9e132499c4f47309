#include "ui/library/source_rows.hpp"

#include <imgui.h>

#include <algorithm>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "platform/text/path_text.hpp"
#include "ui/style/apply_theme_palette.hpp"
#include "ui/widgets/internal/text.hpp"
#include "ui/widgets/list_card.hpp"
#include "ui/widgets/shared_widgets.hpp"

namespace tolvane::ui::library {
namespace {

using domain::entities::Source;
using style::TextSizes;

std::optional<std::string> notice_of(const Source& source, const SourceRowNotice& notice) {
  return notice.text ? notice.text(source) : std::nullopt;
}

// Three single-line labels, whatever they say, and a fourth for a notice.
float source_row_info_height(bool with_notice) {
  const float line = widgets::internal::text_size("0", TextSizes::kBody).y;
  const int lines = with_notice ? 4 : 3;
  return static_cast<float>(lines) * line +
         static_cast<float>(lines - 1) * ImGui::GetStyle().ItemSpacing.y;
}

float source_row_height(bool with_notice) {
  return std::max(source_row_info_height(with_notice), style::kMinControlSize);
}

}  // namespace

void source_list(const std::vector<Source>& sources, const theme::ThemePalette& palette,
                 const SourceRowActions& actions, const SourceRowNotice& notice) {
  const std::vector<Source> drawn = sources;
  const widgets::ListCardStyle card{
      .fill = palette.surface, .border = palette.border, .gap = kSourceCardGap};
  for (const Source& source : drawn) {
    ImGui::PushID(source.id.c_str(), source.id.c_str() + source.id.size());
    widgets::list_card(card, source_row_height(notice_of(source, notice).has_value()),
                       [&](float width) { source_row(source, width, palette, actions, notice); });
    ImGui::PopID();
  }
}

void source_row(const Source& source, float width, const theme::ThemePalette& palette,
                const SourceRowActions& actions, const SourceRowNotice& notice) {
  widgets::list_row(
      width, source_row_height(notice_of(source, notice).has_value()),
      [&] { source_row_info(source, palette, notice); },
      [&] {
        if (actions) actions(source);
      });
}

void source_row_info(const Source& source, const theme::ThemePalette& palette,
                     const SourceRowNotice& notice) {
  widgets::internal::strong_label(source.name, TextSizes::kBody, palette.text);
  widgets::muted_label(source_count_text(source), palette);
  widgets::muted_label(platform::text::shown_path_text(source.path), palette);
  const std::optional<std::string> text = notice_of(source, notice);
  if (!text) return;
  const float width = widgets::internal::text_size(*text, TextSizes::kBody).x;
  const widgets::Response line = widgets::notice_line(*text, width, palette.danger);
  if (notice.details) {
    if (const std::optional<std::string> details = notice.details(source)) {
      widgets::attach_tooltip(*details);
    }
  }
  if (line.clicked && notice.dismiss) notice.dismiss(source);
}

std::string source_count_text(const Source& source) {
  return fmt::format("{} comics", source.comic_count.value_or(0));
}

}  // namespace tolvane::ui::library
