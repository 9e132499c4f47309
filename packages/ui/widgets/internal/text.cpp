/*
 * Measures text and paints it glyph by glyph into an ImGui draw list. The label functions measure
 * first, reserve a rectangle with place_item, register it with add_plain_item and then paint at
 * its corner. Wrapped text is cut into lines, and each line goes through paint_text, which emits
 * the quads and feeds the item log when one is installed. The measuring and wrapping paths call
 * fonts::note_text but paint_text does not, so a caller that paints directly has noted its text
 * only if it measured it before.
 */
#include "ui/widgets/internal/text.hpp"

#include <cmath>

#include "ui/fonts/font_atlas.hpp"
#include "ui/style/apply_theme_palette.hpp"
#include "ui/widgets/item_log.hpp"
#include "ui/widgets/row_layout.hpp"

namespace tolvane::ui::widgets::internal {
namespace {

using style::TextSizes;

// A string_view need not end in a zero byte, so ImGui is handed this end explicitly; with a null
// end it would search for a terminator.
const char* end_of(std::string_view text) { return text.data() + text.size(); }

// Pixels of the window per point, across and down.
ImVec2 pixels_per_point() {
  const ImVec2 scale = ImGui::GetIO().DisplayFramebufferScale;
  // A scale of zero or less counts as 1, because callers divide by these values.
  return {scale.x > 0 ? scale.x : 1, scale.y > 0 ? scale.y : 1};
}

// One pixel of the window, in points.
float one_pixel() { return 1 / pixels_per_point().x; }

// ImGui's ImFont::RenderText without wrapping, each glyph's quad moved onto the pixel grid.
void paint_glyphs(ImDrawList* draw_list, const ImFont* font, float size, ImVec2 at, ImU32 colour,
                  std::string_view text) {
  // Leaves before anything is reserved, so there is nothing to hand back.
  if ((colour & IM_COL32_A_MASK) == 0 || text.empty()) return;
  const float scale = size / font->FontSize;
  const ImVec2 pixels = pixels_per_point();
  // Rounds to the nearest pixel and returns points: at 2 pixels per point, 10.3 becomes 20.6, then
  // pixel 21, then 10.5.
  const auto snap_x = [&](float x) { return std::floor(x * pixels.x + 0.5F) / pixels.x; };
  const auto snap_y = [&](float y) { return std::floor(y * pixels.y + 0.5F) / pixels.y; };
  const ImVec4 clip = draw_list->_CmdHeader.ClipRect;
  // Sets red, green and blue to full and keeps the alpha, so coloured glyphs show their own
  // colours but still fade with the text.
  const ImU32 untinted = colour | ~IM_COL32_A_MASK;
  const float line_height = font->FontSize * scale;

  // At most one quad per byte; what is not used is handed back.
  const int most = static_cast<int>(text.size());
  // A two-byte character reserves 12 indices and 8 vertices but draws one quad at most, so at
  // least 6 and 4 go back at the end.
  draw_list->PrimReserve(most * 6, most * 4);
  int quads = 0;
  float x = IM_FLOOR(at.x);
  float y = IM_FLOOR(at.y);
  const char* s = text.data();
  const char* const end = end_of(text);
  while (s < end) {
    unsigned int c = static_cast<unsigned char>(*s);
    if (c < 0x80) {
      ++s;
    } else {
      s += ImTextCharFromUtf8(&c, s, end);
      // Stops with a break rather than a return, so that the unused reservation is still handed
      // back below.
      if (c == 0) break;
    }
    if (c == '\n') {
      x = IM_FLOOR(at.x);
      y += line_height;
      continue;
    }
    if (c == '\r') continue;
    const ImFontGlyph* glyph = font->FindGlyph(static_cast<ImWchar>(c));
    if (glyph == nullptr) continue;
    // Glyphs outside the clip rectangle get no quad, but the pen still advances past them, so
    // later glyphs keep their places.
    if (glyph->Visible && y <= clip.w && y + line_height >= clip.y) {
      // A scaled glyph keeps its size but starts on a whole pixel: placed at a fraction, a
      // stem narrower than a pixel can miss every pixel centre and vanish.
      const float x1 = snap_x(x + glyph->X0 * scale);
      const float y1 = snap_y(y + glyph->Y0 * scale);
      const float x2 = x1 + (glyph->X1 - glyph->X0) * scale;
      const float y2 = y1 + (glyph->Y1 - glyph->Y0) * scale;
      if (x1 <= clip.z && x2 >= clip.x) {
        draw_list->PrimRectUV({x1, y1}, {x2, y2}, {glyph->U0, glyph->V0}, {glyph->U1, glyph->V1},
                              glyph->Colored ? untinted : colour);
        ++quads;
      }
    }
    // The pen keeps its fraction and only the quads are snapped; rounding errors therefore don't
    // add up along the line.
    x += glyph->AdvanceX * scale;
  }
  draw_list->PrimUnreserve((most - quads) * 6, (most - quads) * 4);
}

}  // namespace

ImFont* font_for(float size) {
  // Sizes above kHeading have no larger font to shrink, so they use the kHeading one enlarged.
  const float baked = size <= TextSizes::kSmall  ? TextSizes::kSmall
                      : size <= TextSizes::kBody ? TextSizes::kBody
                                                 : TextSizes::kHeading;
  return fonts::text_font(baked);
}

ImVec2 text_size(std::string_view text, float size, float wrap_width) {
  fonts::note_text(text);
  const ImVec2 measured = font_for(size)->CalcTextSizeA(size, FLT_MAX, wrap_width, text.data(),
                                                        end_of(text));
  // Rounds the width up to a whole point: 40.2 gives 41, while 40 stays 40.
  return {IM_FLOOR(measured.x + 0.99999F), measured.y};
}

void paint_text(ImDrawList* draw_list, ImVec2 at, std::string_view text, float size,
                theme::Color32 colour) {
  if (text.empty()) return;
  ImFont* font = font_for(size);
  paint_glyphs(draw_list, font, size, at, to_u32(colour), text);
  // Logged even when the glyphs were clipped or fully transparent. Wrapped text leaves one entry
  // per line, and strong text leaves two because it is painted twice.
  if (ItemLog* log = installed_item_log()) {
    const ImVec2 measured = font->CalcTextSizeA(size, FLT_MAX, 0, text.data(), end_of(text));
    log->texts.push_back({std::string(text), {at, {at.x + measured.x, at.y + measured.y}}, colour});
  }
}

ImVec2 strong_text_size(std::string_view text, float size) {
  const ImVec2 plain = text_size(text, size);
  // The plain width is already whole, so the extra pixel adds a full point: at 2 pixels per point,
  // 40 + 0.5 is rounded up to 41.
  return {IM_FLOOR(plain.x + one_pixel() + 0.99999F), plain.y};
}

void paint_strong_text(ImDrawList* draw_list, ImVec2 at, std::string_view text, float size,
                       theme::Color32 colour) {
  paint_text(draw_list, at, text, size, colour);
  paint_text(draw_list, {at.x + one_pixel(), at.y}, text, size, colour);
}

namespace {

// Draws `text` wrapped at `width` from `top`, each line where `line_x` puts it (given the line's
// width); the height taken.
template <typename LineX>
float paint_lines(ImDrawList* draw_list, float top, float width, std::string_view text,
                  float size, theme::Color32 colour, LineX line_x) {
  fonts::note_text(text);
  ImFont* font = font_for(size);
  const float scale = size / font->FontSize;
  const char* begin = text.data();
  const char* const end = end_of(text);
  float y = top;
  while (begin < end) {
    const char* line_end = font->CalcWordWrapPositionA(scale, begin, end, width);
    if (line_end == begin) ++line_end;  // a character wider than the width still takes a line
    const std::string_view line(begin, static_cast<std::size_t>(line_end - begin));
    const float line_width = font->CalcTextSizeA(size, FLT_MAX, 0, line.data(), end_of(line)).x;
    paint_text(draw_list, {line_x(line_width), y}, line, size, colour);
    // Lines are `size` points apart, the line height CalcTextSizeA also uses, which keeps the
    // painted height in step with the one wrapped_label reserves.
    y += size;
    // The break's blanks and one line feed begin no line of their own.
    begin = line_end;
    while (begin < end && (*begin == ' ' || *begin == '\t')) ++begin;
    if (begin < end && *begin == '\n') ++begin;
  }
  return y - top;
}

}  // namespace

float paint_centred_lines(ImDrawList* draw_list, float centre_x, float top, float width,
                          std::string_view text, float size, theme::Color32 colour) {
  return paint_lines(draw_list, top, width, text, size, colour,
                     [&](float line_width) { return IM_FLOOR(centre_x - line_width / 2); });
}

float paint_wrapped_lines(ImDrawList* draw_list, ImVec2 at, float width, std::string_view text,
                          float size, theme::Color32 colour) {
  return paint_lines(draw_list, at.y, width, text, size, colour, [&](float) { return at.x; });
}

ImRect label(std::string_view text, float size, theme::Color32 colour) {
  const ImRect rect = place_item(text_size(text, size));
  add_plain_item(rect);
  paint_text(ImGui::GetWindowDrawList(), rect.Min, text, size, colour);
  return rect;
}

ImRect wrapped_label(std::string_view text, float size, theme::Color32 colour) {
  // Read once, before the item is placed, so that measuring and painting wrap at the same width.
  const float width = available_width();
  const ImRect rect = place_item({width, text_size(text, size, width).y});
  add_plain_item(rect);
  paint_lines(ImGui::GetWindowDrawList(), rect.Min.y, width, text, size, colour,
              [&](float) { return rect.Min.x; });
  return rect;
}

ImRect strong_label(std::string_view text, float size, theme::Color32 colour) {
  const ImRect rect = place_item(strong_text_size(text, size));
  add_plain_item(rect);
  paint_strong_text(ImGui::GetWindowDrawList(), rect.Min, text, size, colour);
  return rect;
}

}  // namespace tolvane::ui::widgets::internal
