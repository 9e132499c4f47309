/*
 * Cuts a text to a width and draws it as a label that senses clicks. `fit_line` measures and cuts,
 * `FittedLineMemo` keeps its last result while nothing that affects it changes, and both
 * `ellipsis_label` overloads end in `draw_fitted`, which places, paints and adds the tooltip.
 */
#include "ui/widgets/ellipsis_label.hpp"

#include <algorithm>
#include <vector>

#include "platform/text/utf8.hpp"
#include "ui/fonts/font_atlas.hpp"
#include "ui/widgets/internal/pressable.hpp"
#include "ui/widgets/internal/text.hpp"
#include "ui/widgets/row_layout.hpp"
#include "ui/widgets/shared_widgets.hpp"

namespace tolvane::ui::widgets {

FittedLine fit_line(std::string_view text, float size, float width) {
  fonts::note_text(text);
  ImFont* font = internal::font_for(size);
  const auto measure = [&](std::string_view line) {
    return font->CalcTextSizeA(size, FLT_MAX, 0, line.data(), line.data() + line.size()).x;
  };
  if (const float whole = measure(text); whole <= width) return {std::string(text), false, whole};
  // For "aé" in UTF-8 this holds 1 and 3, so a cut never splits a character.
  std::vector<std::size_t> ends;  // byte offsets after each character
  for (std::size_t at = 0; at < text.size();) {
    at += platform::text::decode_character(text, at).length;
    ends.push_back(at);
  }
  // Binary search over the character counts whose start plus "…" fits.
  std::size_t fits = 0;
  // When not even one character fits, the line is "…" alone, which may itself be wider than
  // `width`.
  float fitted = measure(kEllipsis);
  std::size_t low = 1;
  std::size_t high = ends.size();
  std::string candidate;
  // With five characters of which three fit, count 3 fits, count 4 does not, and the search ends
  // with `fits` at 3. Counting from 1 keeps `high` from wrapping below zero.
  while (low <= high) {
    const std::size_t count = (low + high) / 2;
    candidate.assign(text.substr(0, ends[count - 1]));
    candidate += kEllipsis;
    if (const float measured = measure(candidate); measured <= width) {
      fits = count;
      fitted = measured;
      low = count + 1;
    } else {
      high = count - 1;
    }
  }
  std::string line(text.substr(0, fits == 0 ? 0 : ends[fits - 1]));
  line += kEllipsis;
  return {std::move(line), true, fitted};
}

namespace {

Response draw_fitted(std::string_view id, std::string_view text, const FittedLine& line,
                     ImVec2 line_size, float size, theme::Color32 colour) {
  const ImRect rect = place_item(line_size);
  ImGui::ItemSize(rect);
  const ImGuiID item = ImGui::GetID(id.data(), id.data() + id.size());
  const internal::Pressed pressed = internal::press(rect, item);
  // An item that is not visible still takes its place in the layout, but is neither painted nor
  // given a tooltip.
  if (!pressed.visible) return {rect};
  const bool clicked = pressed.clicked;
  internal::paint_text(ImGui::GetWindowDrawList(), rect.Min, line.text, size, colour);
  if (line.cut) attach_tooltip(text);
  return last_item_response(clicked);
}

}  // namespace

const FittedLine& FittedLineMemo::fit(std::string_view text, float size, float width) {
  const ImFont* font = internal::font_for(size);
  const std::uint64_t builds = fonts::font_builds();
  // The build count is compared as well as the font pointer, because a rebuilt atlas can change
  // the measures under the same pointer. The returned reference shows the new line after the next
  // refit.
  if (text == text_ && size == size_ && width == width_ && font == font_ &&
      builds == font_builds_) {
    return line_;
  }
  line_ = fit_line(text, size, width);
  label_size_ = internal::text_size(line_.text, size);
  text_.assign(text);
  size_ = size;
  width_ = width;
  font_ = font;
  font_builds_ = builds;
  return line_;
}

Response ellipsis_label(std::string_view id, std::string_view text, float size,
                        theme::Color32 colour, float max_width) {
  const FittedLine line = fit_line(text, size, std::max(max_width, 0.0F));
  return draw_fitted(id, text, line, internal::text_size(line.text, size), size, colour);
}

Response ellipsis_label(std::string_view id, std::string_view text, float size,
                        theme::Color32 colour, float max_width, FittedLineMemo& memo) {
  // `fit` has to run before `label_size` is read, since it updates that size.
  const FittedLine& line = memo.fit(text, size, std::max(max_width, 0.0F));
  return draw_fitted(id, text, line, memo.label_size(), size, colour);
}

}  // namespace tolvane::ui::widgets
