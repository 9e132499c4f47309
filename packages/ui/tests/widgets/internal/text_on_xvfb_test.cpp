// Text painted at sizes the atlas does not bake, in the program's window under Xvfb: every thin
// glyph leaves ink on the screen wherever the advances before it put it, and the labels in which
// such glyphs went missing show each of their stems.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "ui/testing/page_host.hpp"
#include "ui/testing/xvfb_display.hpp"
#include "ui/widgets/internal/text.hpp"

namespace tolvane::ui::widgets::internal {
namespace {

using testing::PageHost;
using testing::PageHostOptions;

// The sizes the interface draws at: baked ones (12, 14, 20) and sizes scaled from them.
constexpr float kSizes[] = {10, 10.5F, 11, 12, 12.5F, 13, 14, 15, 16, 18, 20};
// Thin glyphs: one-pixel stems, and the ellipsis, whose dots are one pixel high.
const std::vector<std::string> kThinGlyphs{"i", "l", "I", "\u2026"};
// Blanks before the glyph, one line each: the advances move it across the pixel's fractions.
constexpr int kPrefixes = 16;
constexpr float kCellWidth = 110;
constexpr float kCellHeight = 36;
constexpr float kGridLeft = 20;
constexpr float kGridTop = 20;
// A stem counts as drawn when its strongest pixel has this share of the strongest coverage of
// its glyph in the atlas (a glyph's antialiased pixels are seldom fully covered). Shrunk from
// the 20-point font to 15 points, a stem of two texels keeps a little more than half.
constexpr double kInkThreshold = 0.5;

// How far `pixel` is from `background` towards `ink`, 0 to 1 (over the three channels).
double ink_share(std::uint32_t pixel, std::uint32_t background, theme::Color32 ink) {
  const int wanted[3] = {ink.r, ink.g, ink.b};
  double moved = 0;
  double full = 0;
  for (int c = 0; c < 3; ++c) {
    const int shift = 16 - 8 * c;
    const int base = static_cast<int>((background >> shift) & 0xFF);
    moved += std::abs(static_cast<int>((pixel >> shift) & 0xFF) - base);
    full += std::abs(wanted[c] - base);
  }
  return full > 0 ? moved / full : 0;
}

double peak_ink(const std::vector<std::uint32_t>& pixels, std::uint32_t background,
                theme::Color32 ink) {
  double peak = 0;
  for (std::uint32_t pixel : pixels) peak = std::max(peak, ink_share(pixel, background, ink));
  return peak;
}

// The strongest coverage of the glyph of `code_point` in the atlas at `size`, 0 to 1: what a
// pixel of it shows at most when drawn at the baked size.
double atlas_peak(unsigned code_point, float size) {
  const ImFont* font = font_for(size);
  const ImFontGlyph* glyph = font->FindGlyph(static_cast<ImWchar>(code_point));
  const ImFontAtlas* atlas = font->ContainerAtlas;
  if (glyph == nullptr || atlas == nullptr) return 0;
  const int width = atlas->TexWidth;
  const int height = atlas->TexHeight;
  int peak = 0;
  for (int y = static_cast<int>(std::floor(glyph->V0 * static_cast<float>(height)));
       y < static_cast<int>(std::ceil(glyph->V1 * static_cast<float>(height))); ++y) {
    for (int x = static_cast<int>(std::floor(glyph->U0 * static_cast<float>(width)));
         x < static_cast<int>(std::ceil(glyph->U1 * static_cast<float>(width))); ++x) {
      const std::size_t at = static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                             static_cast<std::size_t>(x);
      const int alpha = atlas->TexPixelsAlpha8 != nullptr
                            ? atlas->TexPixelsAlpha8[at]
                            : static_cast<int>(atlas->TexPixelsRGBA32[at] >> IM_COL32_A_SHIFT) & 0xFF;
      peak = std::max(peak, alpha);
    }
  }
  return peak / 255.0;
}

// The first code point of UTF-8 `text`.
unsigned first_code_point(std::string_view text) {
  unsigned int c = 0;
  (void)ImTextCharFromUtf8(&c, text.data(), text.data() + text.size());
  return c;
}

ImVec2 cell_origin(std::size_t glyph, int prefix) {
  const auto column = static_cast<float>(prefix % 8);
  const auto row = static_cast<float>(glyph * 2 + static_cast<std::size_t>(prefix / 8));
  return {kGridLeft + column * kCellWidth, kGridTop + row * kCellHeight};
}

TEST(TextOnXvfb, EveryThinGlyphLeavesInkAtEverySizeWhereverItLands) {
  std::atomic<std::size_t> size_index{0};
  theme::Color32 ink{};
  PageHost host([&](shell::Frame&, const auto&, const auto&, const theme::ThemePalette& palette) {
    ink = palette.text;
    const float size = kSizes[size_index.load()];
    ImDrawList* draw_list = ImGui::GetWindowDrawList();
    for (std::size_t g = 0; g < kThinGlyphs.size(); ++g) {
      for (int j = 0; j < kPrefixes; ++j) {
        paint_text(draw_list, cell_origin(g, j),
                   std::string(static_cast<std::size_t>(j), ' ') + kThinGlyphs[g], size,
                   palette.text);
      }
    }
  });
  ASSERT_TRUE(host.run([&] {
    for (std::size_t s = 0; s < std::size(kSizes); ++s) {
      host.on_ui([&] { size_index = s; });
      ASSERT_TRUE(host.wait_frames(3));
      ASSERT_TRUE(host.wait_idle());
      const theme::Color32 text = host.on_ui([&] { return ink; });
      const std::uint32_t background = host.pixel({2, 2});
      std::vector<std::string> faint;
      for (std::size_t g = 0; g < kThinGlyphs.size(); ++g) {
        const double baked = host.on_ui(
            [&] { return atlas_peak(first_code_point(kThinGlyphs[g]), kSizes[s]); });
        for (int j = 0; j < kPrefixes; ++j) {
          const ImVec2 at = cell_origin(g, j);
          const ImRect cell(at, {at.x + kCellWidth - 4, at.y + kCellHeight - 4});
          const double share = peak_ink(host.pixels(cell), background, text) / baked;
          if (share < kInkThreshold) {
            faint.push_back(fmt::format("\"{}\" after {} blanks: {:.2f}", kThinGlyphs[g], j, share));
          }
        }
      }
      EXPECT_TRUE(faint.empty()) << "at " << kSizes[s] << " pt: " << fmt::format("{}", fmt::join(faint, "; "));
    }
    EXPECT_TRUE(host.screenshot("text-thin-glyphs"));
  }));
}

// Where ImGui's metrics put each glyph of `text` drawn from `at`: left and right edge, top and
// bottom, before any snapping to pixels.
struct GlyphBox {
  unsigned code_point = 0;
  float left = 0;
  float right = 0;
  float top = 0;
  float bottom = 0;
};

std::vector<GlyphBox> glyph_boxes(std::string_view text, float size, ImVec2 at) {
  const ImFont* font = font_for(size);
  const float scale = size / font->FontSize;
  std::vector<GlyphBox> boxes;
  float x = std::floor(at.x);
  const float y = std::floor(at.y);
  for (std::size_t i = 0; i < text.size();) {
    unsigned int c = 0;
    i += static_cast<std::size_t>(
        ImTextCharFromUtf8(&c, text.data() + i, text.data() + text.size()));
    const ImFontGlyph* glyph = font->FindGlyph(static_cast<ImWchar>(c));
    if (glyph == nullptr) continue;
    if (glyph->Visible) {
      boxes.push_back({c, x + glyph->X0 * scale, x + glyph->X1 * scale, y + glyph->Y0 * scale,
                       y + glyph->Y1 * scale});
    }
    x += glyph->AdvanceX * scale;
  }
  return boxes;
}

TEST(TextOnXvfb, TheLabelsThatLostTheirStemsShowEachOfThem) {
  struct Label {
    float size;
    const char* text;
  };
  // Labels of the password prompt, the reader settings sheet and the split notice.
  const std::vector<Label> labels{{13, "\"Locked Comic\" is encrypted. Enter its password to open it."},
                                  {13, "Page Animation"},
                                  {13, "Split Wide Images"},
                                  {13, "This comic cannot be split right now."},
                                  {12.5F, "Split Wide Images"},
                                  {15, "This comic cannot be split right now."}};
  const auto origin = [](std::size_t n) { return ImVec2{20, 20 + 30 * static_cast<float>(n)}; };
  theme::Color32 ink{};
  PageHost host([&](shell::Frame&, const auto&, const auto&, const theme::ThemePalette& palette) {
    ink = palette.text;
    for (std::size_t n = 0; n < labels.size(); ++n) {
      paint_text(ImGui::GetWindowDrawList(), origin(n), labels[n].text, labels[n].size,
                 palette.text);
    }
  });
  ASSERT_TRUE(host.run([&] {
    ASSERT_TRUE(host.wait_frames(3));
    ASSERT_TRUE(host.wait_idle());
    const theme::Color32 text = host.on_ui([&] { return ink; });
    const std::uint32_t background = host.pixel({2, 2});
    std::size_t stems = 0;
    for (std::size_t n = 0; n < labels.size(); ++n) {
      const std::vector<GlyphBox> boxes = host.on_ui(
          [&] { return glyph_boxes(labels[n].text, labels[n].size, origin(n)); });
      for (std::size_t k = 0; k < boxes.size(); ++k) {
        const GlyphBox& box = boxes[k];
        if (box.code_point != 'i' && box.code_point != 'l' && box.code_point != 'I') continue;
        // A stem within a pixel of its neighbour (the "i" after a "W") shares columns with it:
        // it is not judged. The others: the columns whose centres lie within half a pixel of the
        // stem's box, where only the stem can have put ink.
        if ((k > 0 && boxes[k - 1].right + 1 > box.left) ||
            (k + 1 < boxes.size() && boxes[k + 1].left - 1 < box.right)) {
          continue;
        }
        double peak = 0;
        for (int column = static_cast<int>(std::floor(box.left - 1));
             column <= static_cast<int>(std::ceil(box.right + 1)); ++column) {
          const float centre = static_cast<float>(column) + 0.5F;
          if (centre < box.left - 0.5F || centre > box.right + 0.5F) continue;
          const ImRect strip({static_cast<float>(column), std::floor(box.top)},
                             {static_cast<float>(column + 1), std::ceil(box.bottom)});
          peak = std::max(peak, peak_ink(host.pixels(strip), background, text));
        }
        ++stems;
        peak /= host.on_ui([&] { return atlas_peak(box.code_point, labels[n].size); });
        EXPECT_GE(peak, kInkThreshold) << "\"" << labels[n].text << "\" at " << labels[n].size
                                       << " pt, glyph " << k;
      }
    }
    EXPECT_GE(stems, 5U);
    EXPECT_TRUE(host.screenshot("text-labels"));
  }));
}

}  // namespace
}  // namespace tolvane::ui::widgets::internal
