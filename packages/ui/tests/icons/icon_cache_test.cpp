/*
 * Tests icons at two levels. The raster tests turn an embedded SVG into pixels and measure their
 * colour and coverage; the cache tests use a fake texture context to count how often a lookup
 * really makes a raster or logs a warning.
 */
#include "ui/icons/icon_cache.hpp"

#include <gtest/gtest.h>

#include "platform/logging/log_capture.hpp"
#include "ui/icons/icon_set.hpp"
#include "ui/testing/fake_texture_context.hpp"

namespace tolvane::ui::icons {
namespace {

constexpr theme::Color32 kOrange{224, 64, 16, 255};

// The sum of alpha stands for the inked area, which lets stroke widths be compared without looking
// at shapes.
struct Ink {
  std::size_t opaque_in_colour = 0;
  std::size_t opaque_other = 0;
  std::uint64_t alpha_sum = 0;
  unsigned max_alpha = 0;
};

Ink ink_of(const textures::ColorImage& image, theme::Color32 colour) {
  Ink ink;
  for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
    const unsigned a = image.rgba[i + 3];
    ink.alpha_sum += a;
    ink.max_alpha = std::max(ink.max_alpha, a);
    // Just fully opaque pixels are compared by colour: their channels equal the plain colour
    // whether or not the image is premultiplied.
    if (a != 255) continue;
    const bool same = image.rgba[i] == colour.r && image.rgba[i + 1] == colour.g &&
                      image.rgba[i + 2] == colour.b;
    (same ? ink.opaque_in_colour : ink.opaque_other) += 1;
  }
  return ink;
}

TEST(IconRaster, DrawsTheIconInItsColourSizeAndStrokeWidth) {
  const auto svg = embedded_icon_svg("x");
  ASSERT_TRUE(svg.has_value());
  auto thin = rasterize_icon(*svg, kOrange, 16, 1.0F);
  auto thick = rasterize_icon(*svg, kOrange, 16, 3.0F);
  ASSERT_TRUE(thin.has_value()) << thin.error();
  ASSERT_TRUE(thick.has_value()) << thick.error();
  EXPECT_EQ(thin->width, 16u);
  EXPECT_EQ(thin->height, 16u);
  const Ink thick_ink = ink_of(*thick, kOrange);
  EXPECT_GT(thick_ink.opaque_in_colour, 10u);
  EXPECT_EQ(thick_ink.opaque_other, 0u);
  // Three times the stroke width should cover close to three times the area; asking for more than
  // double leaves room where the strokes cross.
  EXPECT_GT(thick_ink.alpha_sum, 2 * ink_of(*thin, kOrange).alpha_sum);

  // With a colour of alpha 128, even fully covered pixels must stay at 128, give or take rounding.
  auto faint = rasterize_icon(*svg, {224, 64, 16, 128}, 16, 3.0F);
  ASSERT_TRUE(faint.has_value());
  EXPECT_LE(ink_of(*faint, kOrange).max_alpha, 128u);
  EXPECT_GE(ink_of(*faint, kOrange).max_alpha, 126u);
}

TEST(IconCache, RasterisesEachCombinationOnceAndWarnsOncePerUnknownName) {
  platform::logging::LogCapture log("tolvane_ui::icons=warn");
  testing::FakeTextureContext context;
  IconCache cache;
  const textures::Texture* first = cache.icon(context, "x", kOrange, 16, 1.8F);
  ASSERT_NE(first, nullptr);
  for (int frame = 0; frame < 1000; ++frame) {
    ASSERT_EQ(cache.icon(context, "x", kOrange, 16, 1.8F), first);
    // An unknown name yields null on each call, but the warning must not repeat, nor may it count
    // as a raster.
    ASSERT_EQ(cache.icon(context, "no-such-icon", kOrange, 16, 1.8F), nullptr);
  }
  EXPECT_EQ(cache.rasters(), 1u);
  EXPECT_EQ(context.created.size(), 1u);
  EXPECT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.count("no-such-icon"), 1u);

  // Each of these three lookups changes one part of the request: colour, size, then stroke width.
  // With the first icon and "check" that makes 1 + 3 + 1 = 5 rasters.
  EXPECT_NE(cache.icon(context, "x", {0, 0, 0, 255}, 16, 1.8F), first);
  EXPECT_NE(cache.icon(context, "x", kOrange, 13, 1.8F), first);
  EXPECT_NE(cache.icon(context, "x", kOrange, 16, 2.0F), first);
  EXPECT_NE(cache.icon(context, "check", kOrange, 13, 2.0F), nullptr);
  EXPECT_EQ(cache.rasters(), 5u);
}

}  // namespace
}  // namespace tolvane::ui::icons
