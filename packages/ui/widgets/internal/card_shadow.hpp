#pragma once

// A card's soft shadow as a nine-slice image: a rounded rectangle blurred once, whose corners
// are drawn as they are and whose edges and middle are stretched to any card size. ImGui draws no
// blurred shadows. Pure; any thread.

#include <cstdint>

#include "ui/textures/color_image.hpp"

namespace tolvane::ui::widgets::internal {

// The blur width and corner radius of a card's shadow, in points; one image per shape.
struct ShadowShape {
  float blur = 0;
  float radius = 0;

  // A Gaussian of a quarter of the blur width reaches across it.
  [[nodiscard]] constexpr double sigma() const noexcept { return blur / 4.0; }
  // How far the shadow reaches beyond the rectangle it lies under, in points.
  [[nodiscard]] constexpr int reach() const noexcept { return static_cast<int>(3 * sigma()); }
  // The side of one corner slice, in pixels of the image (one point each).
  [[nodiscard]] constexpr int slice() const noexcept {
    return reach() + static_cast<int>(radius) + 1;
  }

  friend constexpr bool operator==(const ShadowShape&, const ShadowShape&) = default;
};

// The modal card's.
inline constexpr float kCardRounding = 16;
inline constexpr ShadowShape kModalCardShadow{48, kCardRounding};

// White with the shadow's coverage (premultiplied), 2 × slice pixels square.
[[nodiscard]] textures::ColorImage card_shadow_image(ShadowShape shape);

}  // namespace tolvane::ui::widgets::internal
