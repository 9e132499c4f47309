#include "ui/library/source_rows.hpp"

#include <imgui.h>

#include <algorithm>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "platform/text/path_text.hpp"
#include "ui/style/apply_theme_palette.hpp"
#include "ui/texts/ui_text.hpp"
#include "ui/widgets/ellipsis_label.hpp"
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

// Three single-line labels, whatever they say, and a fourth kept for a notice whether or not
// one is shown, so that no card grows or moves its buttons when one comes or goes.
float source_row_info_height() {
  const float line = widgets::internal::text_size("0", TextSizes::kBody).y;
  constexpr int kLines = 4;
  return static_cast<float>(kLines) * line +
         static_cast<float>(kLines - 1) * ImGui::GetStyle().ItemSpacing.y;
}

float source_row_height() { return std::max(source_row_info_height(), style::kMinControlSize); }

// What the info column leaves to the right of the layout's place: it is clipped before the
// card's buttons.
float info_room() {
  return std::max(ImGui::GetWindowDrawList()->GetClipRectMax().x - ImGui::GetCursorScreenPos().x,
                  1.0F);
}

}  // namespace

void source_list(const std::vector<Source>& sources, const theme::ThemePalette& palette,
                 const SourceRowActions& actions, const SourceRowNotice& notice) {
  const std::vector<Source> drawn = sources;
  const widgets::ListCardStyle card{
      .fill = palette.surface, .border = palette.border, .gap = kSourceCardGap};
  for (const Source& source : drawn) {
    ImGui::PushID(source.id.c_str(), source.id.c_str() + source.id.size());
    widgets::list_card(card, source_row_height(),
                       [&](float width) { source_row(source, width, palette, actions, notice); });
    ImGui::PopID();
  }
}

void source_row(const Source& source, float width, const theme::ThemePalette& palette,
                const SourceRowActions& actions, const SourceRowNotice& notice) {
  widgets::list_row(
      width, source_row_height(),
      [&] { source_row_info(source, palette, notice); },
      [&] {
        if (actions) actions(source);
      });
}

void source_row_info(const Source& source, const theme::ThemePalette& palette,
                     const SourceRowNotice& notice) {
  widgets::internal::strong_label(source.name, TextSizes::kBody, palette.text);
  widgets::muted_label(source_count_text(source), palette);
  (void)widgets::ellipsis_label("source-path", platform::text::shown_path_text(source.path),
                                TextSizes::kBody, palette.text_muted, info_room());
  const std::optional<std::string> text = notice_of(source, notice);
  if (!text) return;
  // On its own line, cut at its end to the column; the whole text, or the details where the
  // page gives them, under the pointer.
  const widgets::FittedLine fitted = widgets::fit_line(*text, TextSizes::kBody, info_room());
  const widgets::Response line = widgets::notice_line(fitted.text, fitted.width, palette.danger);
  std::optional<std::string> details = notice.details ? notice.details(source) : std::nullopt;
  if (details) {
    widgets::attach_tooltip(*details);
  } else if (fitted.cut) {
    widgets::attach_tooltip(*text);
  }
  if (line.clicked && notice.dismiss) notice.dismiss(source);
}

std::string source_count_text(const Source& source) {
  return texts::ui_text_count("sources.comic_count",
                              static_cast<std::uint64_t>(std::max<std::int64_t>(0, source.comic_count.value_or(0))));
}

}  // namespace tolvane::ui::library
