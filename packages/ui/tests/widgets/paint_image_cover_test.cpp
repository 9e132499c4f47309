#include "ui/widgets/paint_image_cover.hpp"

#include <gtest/gtest.h>

#include "ui/gl/gl_textures.hpp"
#include "ui/testing/offscreen_gui.hpp"

namespace tolvane::ui::widgets {
namespace {

using testing::OffscreenGui;

// Bands of colour along the long side: red, green (the middle half), blue.
textures::ColorImage banded(std::uint32_t width, std::uint32_t height) {
  textures::ColorImage image{width, height, {}};
  const bool tall = height > width;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const double along = tall ? (y + 0.5) / height : (x + 0.5) / width;
      const int band = along < 0.25 ? 0 : along < 0.75 ? 1 : 2;
      image.rgba.insert(image.rgba.end(), {static_cast<std::uint8_t>(band == 0 ? 255 : 0),
                                           static_cast<std::uint8_t>(band == 1 ? 255 : 0),
                                           static_cast<std::uint8_t>(band == 2 ? 255 : 0), 255});
    }
  }
  return image;
}

std::array<int, 3> rgb_at(const std::vector<std::uint8_t>& pixels, int x, int y) {
  const std::size_t at = (static_cast<std::size_t>(y) * OffscreenGui::kWidth + x) * 4;
  return {pixels[at], pixels[at + 1], pixels[at + 2]};
}

// Covers of 100 × 200 and 200 × 100 in 100 × 100 rectangles show only the middle band, the
// same cover in a 100 × 200 rectangle shows all three, and the item takes exactly its rectangle.
TEST_F(OffscreenGui, PaintImageCoverCropsEqualPartsAndFillsItsRectangle) {
  gl::GlTextureStore store;
  const textures::TextureHandle tall = store.create(banded(100, 200));
  const textures::TextureHandle wide = store.create(banded(200, 100));
  std::array<ImVec2, 2> item{};
  const std::vector<std::uint8_t> pixels = draw_with_ours(IM_COL32(255, 255, 255, 255), [&] {
    paint_image_cover(*tall, {10, 10}, {100, 100}, 0);
    item = {ImGui::GetItemRectMin(), ImGui::GetItemRectMax()};
    paint_image_cover(*wide, {120, 10}, {100, 100}, 12);
    paint_image_cover(*tall, {240, 10}, {60, 120}, 0);
  });
  ASSERT_FALSE(pixels.empty());
  save_png(pixels, "paint-image-cover.png");
  EXPECT_EQ(item[0].x, 10);
  EXPECT_EQ(item[0].y, 10);
  EXPECT_EQ(item[1].x, 110);
  EXPECT_EQ(item[1].y, 110);

  const std::array<int, 3> green{0, 255, 0};
  for (const auto& [x, y] : {std::pair{12, 12}, {60, 60}, {107, 107}, {130, 30}, {210, 90}}) {
    SCOPED_TRACE(::testing::Message() << x << "," << y);
    EXPECT_EQ(rgb_at(pixels, x, y), green);
  }
  // The rounded corner leaves the background showing.
  EXPECT_EQ(rgb_at(pixels, 120, 10), (std::array<int, 3>{255, 255, 255}));
  // Equal aspect ratios: the whole texture, red at the top and blue at the bottom.
  EXPECT_EQ(rgb_at(pixels, 270, 14), (std::array<int, 3>{255, 0, 0}));
  EXPECT_EQ(rgb_at(pixels, 270, 70), green);
  EXPECT_EQ(rgb_at(pixels, 270, 126), (std::array<int, 3>{0, 0, 255}));
}

}  // namespace
}  // namespace tolvane::ui::widgets
