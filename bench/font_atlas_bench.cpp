// Start-up cost of the fonts: the atlas that the first frame waits for (every base character at
// every text size, baked by ImGui's FreeType builder and packed) against FreeType alone rendering
// the same glyphs of the same face at the same sizes, which is the least any atlas must pay.

#include <ft2build.h>
#include FT_FREETYPE_H

#include <benchmark/benchmark.h>

#include "ui/fonts/embedded_font.hpp"
#include "ui/fonts/font_atlas.hpp"
#include "ui/style/apply_theme_palette.hpp"

namespace {

using tolvane::ui::fonts::FontAtlas;

constexpr float kSizes[] = {tolvane::ui::style::TextSizes::kBody,
                            tolvane::ui::style::TextSizes::kSmall,
                            tolvane::ui::style::TextSizes::kHeading};

void BM_FontAtlasAtStartUp(benchmark::State& state) {
  int width = 0;
  int height = 0;
  for (auto _ : state) {
    FontAtlas fonts;
    fonts.install(false);
    benchmark::DoNotOptimize(fonts.rebuild_if_needed());
    width = fonts.atlas()->TexWidth;
    height = fonts.atlas()->TexHeight;
  }
  state.counters["atlas_width"] = width;
  state.counters["atlas_height"] = height;
}
BENCHMARK(BM_FontAtlasAtStartUp)->Unit(benchmark::kMillisecond)->MinTime(3);

void BM_FreeTypeAloneSameGlyphs(benchmark::State& state) {
  FT_Library library = nullptr;
  FT_Init_FreeType(&library);
  const auto bytes = tolvane::ui::fonts::embedded_font();
  std::size_t glyphs = 0;
  for (auto _ : state) {
    FT_Face face = nullptr;
    FT_New_Memory_Face(library, bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &face);
    glyphs = 0;
    for (float size : kSizes) {
      FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(size));
      const auto& points = tolvane::ui::fonts::base_code_points();
      for (char32_t c = 0; c < points.size(); ++c) {
        if (!points.test(c)) continue;
        const FT_UInt index = FT_Get_Char_Index(face, c);
        if (index == 0) continue;
        FT_Load_Glyph(face, index, FT_LOAD_NO_BITMAP);
        FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL);
        benchmark::DoNotOptimize(face->glyph->bitmap.buffer);
        ++glyphs;
      }
    }
    FT_Done_Face(face);
  }
  state.counters["glyphs"] = static_cast<double>(glyphs);
  FT_Done_FreeType(library);
}
BENCHMARK(BM_FreeTypeAloneSameGlyphs)->Unit(benchmark::kMillisecond)->MinTime(3);

}  // namespace
