/*
 * Shows the open-source notices in a modal dialog: title and introduction stay in place above one
 * scroll area, which holds the package table and then the licence texts, each in a smaller
 * scrolling box. Text is broken into lines once and cached until its width or the fonts change,
 * and painting touches only lines inside the clip rectangle while still reserving the height of
 * all. The cached lines point into the document's text, so that text must stay in place as long as
 * the process-wide view does. `show_open_source_notices` is meant to be called in each frame while
 * the dialog is open.
 */
#include "ui/library/notices/notices_dialog.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include "ui/fonts/font_atlas.hpp"
#include "ui/library/notices/notices_document.hpp"
#include "ui/scrolling/scroll_state.hpp"
#include "ui/widgets/form_widgets.hpp"
#include "ui/widgets/internal/text.hpp"
#include "ui/widgets/row_layout.hpp"
#include "ui/widgets/scroll_area.hpp"

namespace tolvane::ui::library::notices {
namespace {

using theme::Color32;
using widgets::internal::paint_text;
using widgets::internal::to_u32;

constexpr float kIntroSize = 13;
constexpr float kGapBeforeScroll = 10;
constexpr float kTableRowSpacing = 2;
constexpr float kCellTextSize = 11;
constexpr float kRowLine = 0.5F;
constexpr float kGapBeforeHeading = 16;
constexpr float kLicenceHeadingSize = 16;
constexpr float kGapBeforeEntry = 10;
constexpr float kEntryHeadingSize = 10.5F;
constexpr float kGapAfterEntryHeading = 2;
constexpr float kBoxRounding = 8;
constexpr float kBoxOutline = 0.5F;
constexpr float kBoxInset = 10;
constexpr float kLicenceTextSize = 10;
constexpr float kFirstColumnShare = 0.44F;
constexpr float kFirstColumnMin = 120;
constexpr float kFirstColumnMax = 220;
constexpr float kColumnGap = 6;
constexpr float kSecondColumnMin = 80;

// A text broken into lines at one width and size, kept until either changes (or the fonts do).
struct WrappedText {
  // No real width is negative, so the first lookup always misses and wraps the text.
  float width = -1;
  std::uint64_t font_builds = 0;
  // Views into the caller's text, not copies; the text has to outlive the cache.
  std::vector<std::string_view> lines;
};

// What the dialog keeps for the process beside the document.
struct NoticesView {
  scrolling::ScrollState scroll;
  std::vector<scrolling::ScrollState> boxes;
  WrappedText intro;
  std::vector<WrappedText> headings;
  std::vector<WrappedText> texts;
};

// The state is static, so scroll positions and wrapped lines outlast a closing of the dialog. The
// three vectors hold one slot for each licence text, under the same index; resizing to an
// unchanged count leaves the slots as they are.
NoticesView& notices_view(const NoticesDocument& document) {
  static NoticesView view;
  view.boxes.resize(document.licence_texts.size());
  view.headings.resize(document.licence_texts.size());
  view.texts.resize(document.licence_texts.size());
  return view;
}

// `text`'s lines at `width`: its line feeds, and breaks between words where a line is too long.
const std::vector<std::string_view>& wrapped(WrappedText& cache, std::string_view text, float size,
                                             float width) {
  // Read before `note_text`, so if noting the text leads to a new font build, the stored count no
  // longer matches and the next call wraps again with the new glyphs.
  const std::uint64_t builds = fonts::font_builds();
  // Neither the text nor the size is part of the key, so a cache must serve a single text at a
  // single size.
  if (cache.width == width && cache.font_builds == builds) return cache.lines;
  cache = {width, builds, {}};
  fonts::note_text(text);
  ImFont* font = widgets::internal::font_for(size);
  // The wrap function takes a scale, not a size: text of size 10 in a font built at 20 is measured
  // at 0.5.
  const float scale = size / font->FontSize;
  const char* begin = text.data();
  const char* const end = text.data() + text.size();
  while (begin < end) {
    const char* line_end = std::find(begin, end, '\n');
    // A blank line is kept as an empty entry so that it takes its height. "a\n\nb" gives "a", ""
    // and "b", while a single feed at the very end adds no line.
    if (line_end == begin) {
      cache.lines.emplace_back();
      ++begin;
      continue;
    }
    while (begin < line_end) {
      const char* cut = font->CalcWordWrapPositionA(scale, begin, line_end, width);
      // A word wider than the box still takes a line, cut after a whole character.
      if (cut == begin) {
        unsigned int code_point = 0;
        // The step is at least one byte, without which this loop could stand still forever; a
        // three-byte character moves the cut by three.
        cut = begin + std::max(1, ImTextCharFromUtf8(&code_point, begin, line_end));
      }
      cache.lines.emplace_back(begin, static_cast<std::size_t>(cut - begin));
      // Spaces after the break are skipped so that a continued line starts flush left. An indent
      // right after a line feed is not touched.
      begin = cut;
      while (begin < line_end && *begin == ' ') ++begin;
    }
    begin = line_end < end ? line_end + 1 : end;
  }
  return cache.lines;
}

// The lines of `lines` that lie in the current clip rectangle, painted from `top_left`, and the
// space of all of them taken.
void paint_lines(const std::vector<std::string_view>& lines, float size, float width,
                 Color32 colour) {
  const ImVec2 top_left = ImGui::GetCursorScreenPos();
  const float height = size * static_cast<float>(lines.size());
  ImDrawList* draw_list = ImGui::GetWindowDrawList();
  const ImVec2 clip_min = draw_list->GetClipRectMin();
  const ImVec2 clip_max = draw_list->GetClipRectMax();
  const auto first = static_cast<std::size_t>(std::max(0.0F, (clip_min.y - top_left.y) / size));
  const auto last = std::min(lines.size(),
                             static_cast<std::size_t>(std::max(0.0F, (clip_max.y - top_left.y) / size)) + 1);
  for (std::size_t i = first; i < last; ++i) {
    paint_text(draw_list, {top_left.x, top_left.y + size * static_cast<float>(i)}, lines[i], size,
               colour);
  }
  // The full height is taken although few lines may be painted; the scroll area needs it to know
  // how far the text reaches.
  ImGui::Dummy({width, height});
}

// One cell's text on one line, cut at the cell's edge, centred on its height.
void cell_text(ImDrawList* draw_list, const ImRect& cell, std::string_view text, Color32 colour) {
  // `true` intersects the cell with the clip already set, so a row half scrolled out does not
  // paint beyond the scroll area.
  draw_list->PushClipRect(cell.Min, cell.Max, true);
  paint_text(draw_list, {cell.Min.x, cell.Min.y + (kNoticesCellHeight - kCellTextSize) / 2}, text,
             kCellTextSize, colour);
  draw_list->PopClipRect();
}

void table_row(const NoticesColumns& columns, std::string_view package, std::string_view licence,
               Color32 package_colour, Color32 licence_colour, Color32 line_colour) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float gap = ImGui::GetStyle().ItemSpacing.x;
  const ImRect row(at, {at.x + columns.package + gap + columns.licence, at.y + kNoticesCellHeight});
  // The space is taken before the visibility test, which asks about this very item. Hidden rows
  // thus skip the painting but keep their height, and the rows below stay in place.
  ImGui::Dummy(row.GetSize());
  if (!ImGui::IsItemVisible()) return;
  ImDrawList* draw_list = ImGui::GetWindowDrawList();
  cell_text(draw_list, {at, {at.x + columns.package, row.Max.y}}, package, package_colour);
  const float second = at.x + columns.package + gap;
  cell_text(draw_list, {{second, at.y}, {second + columns.licence, row.Max.y}}, licence,
            licence_colour);
  draw_list->AddLine({row.Min.x, row.Max.y}, row.Max, to_u32(line_colour), kRowLine);
}

void package_table(const NoticesDocument& document, const theme::ThemePalette& palette) {
  // The style value is a pair, so the horizontal part is pushed again unchanged; `table_row` reads
  // it as the gap between the columns.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {ImGui::GetStyle().ItemSpacing.x, kTableRowSpacing});
  const NoticesColumns columns = notices_columns(widgets::available_width());
  // Fixed words of the program, not translated.
  table_row(columns, "Package", "License", palette.text, palette.text, palette.border);
  // Half the border's alpha, rounded up: 255 becomes 128, and 1 stays 1 instead of vanishing.
  const Color32 faint{palette.border.r, palette.border.g, palette.border.b,
                      static_cast<std::uint8_t>((palette.border.a + 1) / 2)};
  for (const NoticesPackage& entry : document.packages) {
    table_row(columns, entry.package, entry.licence, palette.text, palette.text_muted, faint);
  }
  ImGui::PopStyleVar();
}

void licence_box(NoticesView& view, std::size_t n, const NoticesLicence& entry,
                 const theme::ThemePalette& palette) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float width = widgets::available_width();
  const ImRect box(at, {at.x + width, at.y + kNoticesLicenceBoxHeight});
  // A box out of sight is not even wrapped, so a long licence costs its line breaking only when it
  // first scrolls into view.
  if (ImGui::IsRectVisible(box.Min, box.Max)) {
    ImDrawList* draw_list = ImGui::GetWindowDrawList();
    draw_list->AddRectFilled(box.Min, box.Max, to_u32(palette.panel), kBoxRounding);
    draw_list->AddRect(box.Min, box.Max, to_u32(palette.border), kBoxRounding, ImDrawFlags_None,
                       kBoxOutline);
    ImGui::SetCursorScreenPos({box.Min.x + kBoxInset, box.Min.y + kBoxInset});
    const ImVec2 inner{width - 2 * kBoxInset, kNoticesLicenceBoxHeight - 2 * kBoxInset};
    ImGui::PushID("oss-license");
    // Every box names its scroll area "text"; the index keeps their ids apart, so that they do not
    // act as one widget.
    ImGui::PushID(static_cast<int>(n));
    widgets::scroll_area("text", inner, view.boxes[n], palette, [&] {
      paint_lines(wrapped(view.texts[n], entry.text, kLicenceTextSize, inner.x), kLicenceTextSize,
                  inner.x, palette.text_secondary);
    });
    ImGui::PopID();
    ImGui::PopID();
    // The inset and the scroll area moved the cursor. Putting it back lets the `Dummy` below take
    // exactly the box, whether or not it was drawn.
    ImGui::SetCursorScreenPos(at);
  }
  ImGui::Dummy(box.GetSize());
}

void licence_texts(const NoticesDocument& document, NoticesView& view,
                   const theme::ThemePalette& palette) {
  widgets::add_space(kGapBeforeHeading);
  (void)widgets::internal::label(document.licence_heading, kLicenceHeadingSize, palette.text);
  for (std::size_t n = 0; n < document.licence_texts.size(); ++n) {
    const NoticesLicence& entry = document.licence_texts[n];
    widgets::add_space(kGapBeforeEntry);
    const float width = widgets::available_width();
    // Headings are wrapped even when out of sight, because their line count decides the height
    // they take.
    paint_lines(wrapped(view.headings[n], entry.heading, kEntryHeadingSize, width),
                kEntryHeadingSize, width, palette.text_secondary);
    widgets::add_space(kGapAfterEntryHeading);
    licence_box(view, n, entry, palette);
  }
}

}  // namespace

NoticesColumns notices_columns(float available) {
  // At 480 the first column is 211.2 and the second 262.8; at 600 the first stops at 220 and the
  // second gets 374. At 200 both minimums apply, 120 and 80, and with the gap the table is 206
  // wide, more than the space given.
  const float package = std::clamp(available * kFirstColumnShare, kFirstColumnMin, kFirstColumnMax);
  // `table_row` puts the style's horizontal item spacing between the columns, so a row fills the
  // width exactly only where that spacing equals `kColumnGap`.
  return {package, std::max(available - package - kColumnGap, kSecondColumnMin)};
}

bool show_open_source_notices(const theme::ThemePalette& palette) {
  const NoticesDocument& document = notices_document();
  NoticesView& view = notices_view(document);
  return widgets::show_modal_dialog(
      "open-source-notices", kNoticesContentWidth, kNoticesMargin, palette, [&] {
        const bool closed = widgets::form_row(document.title, std::nullopt, palette);
        // An empty introduction is left out altogether, since even an item of no height would add
        // the item spacing below the title.
        if (!document.intro.empty()) {
          paint_lines(wrapped(view.intro, document.intro, kIntroSize, kNoticesContentWidth),
                      kIntroSize, kNoticesContentWidth, palette.text_muted);
        }
        widgets::add_space(kGapBeforeScroll);
        widgets::scroll_area("oss-notices", {kNoticesContentWidth, kNoticesScrollMaxHeight},
                             view.scroll, palette, [&] {
                               package_table(document, palette);
                               licence_texts(document, view, palette);
                             });
        // The body answers whether the dialog stays open, the reverse of what the title row
        // reports. In the frame of the closing click the content is still drawn in full.
        return !closed;
      });
}

}  // namespace tolvane::ui::library::notices
