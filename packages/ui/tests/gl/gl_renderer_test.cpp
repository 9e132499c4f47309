/*
 * Checks the renderer by the pixels it leaves in an offscreen frame. One test draws the same texts
 * through this renderer and through ImGui's stock OpenGL backend and compares the two frames; the
 * other draws a premultiplied texture and compares the result with blending worked out by hand.
 * Both use the OffscreenGui fixture to render and read back.
 */
#include "ui/gl/gl_renderer.hpp"

#include <cstdlib>
#include <vector>

#include <backends/imgui_impl_opengl3.h>
#include <gtest/gtest.h>

#include "ui/gl/gl_textures.hpp"
#include "ui/testing/offscreen_gui.hpp"

namespace tolvane::ui::gl {
namespace {

using testing::OffscreenGui;

// Run by both backends, so any difference comes from the rendering. The second line has alpha 160,
// which brings translucent text into the comparison. Without an atlas, a null font selects ImGui's
// default.
void draw_texts() {
  const fonts::FontAtlas* atlas = fonts::FontAtlas::of(ImGui::GetCurrentContext());
  const std::pair<float, ImU32> lines[] = {
      {12, IM_COL32(255, 255, 255, 255)},
      {14, IM_COL32(230, 120, 40, 160)},
      {20, IM_COL32(90, 200, 250, 255)},
  };
  for (const auto& [size, colour] : lines) {
    ImGui::PushFont(atlas != nullptr ? atlas->font(size) : nullptr);
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    ImGui::TextUnformatted("Tolvane Reader 漫画书库，打开文件 0123");
    ImGui::PopStyleColor();
    ImGui::PopFont();
  }
}

TEST_F(OffscreenGui, TextMatchesImGuisStockBackendWithinOne) {
  const ImU32 background = IM_COL32(30, 27, 19, 255);
  const std::vector<std::uint8_t> mine = draw_with_ours(background, draw_texts);
  ASSERT_FALSE(mine.empty());

  // The stock backend uploads the atlas straight (white with coverage in alpha) and blends with
  // GL_SRC_ALPHA: over an opaque background both give the same colours.
  ASSERT_TRUE(ImGui_ImplOpenGL3_Init("#version 330"));
  ImGui_ImplOpenGL3_NewFrame();
  const std::vector<std::uint8_t> stock = render_frame(
      background, draw_texts, [](ImDrawData* data) { ImGui_ImplOpenGL3_RenderDrawData(data); });
  ImGui_ImplOpenGL3_Shutdown();
  save_png(mine, "text-ours.png");
  save_png(stock, "text-stock.png");

  ASSERT_EQ(mine.size(), stock.size());
  std::size_t inked = 0;
  int worst = 0;
  for (std::size_t i = 0; i < mine.size(); i += 4) {
    bool ink = false;
    for (std::size_t c = 0; c < 3; ++c) {
      worst = std::max(worst, std::abs(int{mine[i + c]} - int{stock[i + c]}));
      // IM_COL32 keeps red in the lowest byte, so c = 0, 1, 2 yields the background's 30, 27, 19.
      // Counting inked pixels guards against two blank frames that agree perfectly.
      ink = ink || std::abs(int{stock[i + c]} - int((background >> (8 * c)) & 0xFF)) > 8;
    }
    if (ink) ++inked;
  }
  EXPECT_LE(worst, 1);
  // The texts cover a fair part of the frame, partly covered pixels included.
  EXPECT_GT(inked, 3000u);
}

TEST_F(OffscreenGui, AHalfRedPremultipliedTextureOverWhiteReadsBackAsPink) {
  GlTextureStore store;
  textures::ColorImage half_red{64, 64, {}};
  for (int i = 0; i < 64 * 64; ++i) half_red.rgba.insert(half_red.rgba.end(), {128, 0, 0, 128});
  const textures::TextureHandle texture = store.create(half_red);
  const std::vector<std::uint8_t> pixels = draw_with_ours(IM_COL32(255, 255, 255, 255), [&] {
    ImGui::SetCursorPos({0, 0});
    ImGui::Image(reinterpret_cast<ImTextureID>(texture->native_id()), {100, 100});
  });
  ASSERT_FALSE(pixels.empty());
  save_png(pixels, "half-red-readback.png");
  // Four bytes per pixel at x = 50, y = 50, the middle of the 100 by 100 image. Red is 128 + 127 =
  // 255; green and blue are 0 + 127, within one of 128.
  const std::size_t centre = (std::size_t{50} * kWidth + 50) * 4;
  EXPECT_NEAR(pixels[centre], 255, 1);
  EXPECT_NEAR(pixels[centre + 1], 128, 1);
  EXPECT_NEAR(pixels[centre + 2], 128, 1);
  // The same row at x = 200, right of the image, must keep the untouched background.
  const std::size_t outside = (std::size_t{50} * kWidth + 200) * 4;
  EXPECT_EQ(pixels[outside], 255);
  EXPECT_EQ(pixels[outside + 1], 255);
  EXPECT_EQ(pixels[outside + 2], 255);
}

}  // namespace
}  // namespace tolvane::ui::gl
