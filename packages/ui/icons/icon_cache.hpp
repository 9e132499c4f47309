#pragma once

// Lucide icons as textures at a colour, size and stroke width, each combination rasterised once
// and kept for the rest of the cache's life, so drawing an icon every frame costs a map lookup.
// librsvg renders the SVG with `currentColor` and the stroke width replaced, at size × the
// display's content scale. A name outside the embedded set draws nothing and logs one warning
// per name under "tolvane_ui::icons".
//
// UI thread only.

#include <cstdint>
#include <expected>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <tuple>

#include "ui/textures/texture.hpp"
#include "ui/theme/theme_palette.hpp"

namespace tolvane::ui::icons {

// The SVG document `svg` drawn into a square of `pixels`, scaled to fill it; premultiplied RGBA.
// librsvg's error text when it does not render.
[[nodiscard]] std::expected<textures::ColorImage, std::string> rasterize_svg(std::string_view svg,
                                                                             std::uint32_t pixels);

// The icon `svg` drawn into a square of `pixels` with `colour` and `stroke_width` (in the view
// box's units); premultiplied RGBA. librsvg's error text when the SVG does not render.
[[nodiscard]] std::expected<textures::ColorImage, std::string> rasterize_icon(
    std::string_view svg, theme::Color32 colour, std::uint32_t pixels, float stroke_width);

class IconCache {
 public:
  explicit IconCache(float pixels_per_point = 1.0F) : pixels_per_point_(pixels_per_point) {}

  // The texture of icon `name` at `size_points` square; none for an unknown name or an SVG that
  // does not render (one warning each).
  [[nodiscard]] const textures::Texture* icon(textures::TextureContext& context,
                                              std::string_view name, theme::Color32 colour,
                                              float size_points, float stroke_width);
  // Rasterisations so far.
  [[nodiscard]] std::uint64_t rasters() const noexcept { return rasters_; }

 private:
  using Key = std::tuple<std::string, std::uint32_t, std::uint32_t, std::uint32_t>;
  float pixels_per_point_;
  std::map<Key, textures::TextureHandle, std::less<>> textures_;
  std::set<std::string, std::less<>> warned_;
  std::uint64_t rasters_ = 0;
};

}  // namespace tolvane::ui::icons
