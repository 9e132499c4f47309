#pragma once

// The card's soft shadow as a nine-slice image: a rounded rectangle blurred once, whose corners
// are drawn as they are and whose edges and middle are stretched to any card size. ImGui draws no
// blurred shadows. Pure; any thread.

#include <cstdint>

#include "ui/textures/color_image.hpp"

namespace tolvane::ui::widgets::internal {

inline constexpr float kCardRounding = 16;
// The shadow's blur width, as the card's look gives it; a Gaussian of a quarter of it reaches
// across it.
inline constexpr float kCardShadowBlur = 48;
inline constexpr double kCardShadowSigma = kCardShadowBlur / 4;
// How far the shadow reaches beyond the rectangle it lies under, in points.
inline constexpr int kCardShadowReach = static_cast<int>(3 * kCardShadowSigma);
// The side of one corner slice, in pixels of the image (one point each).
inline constexpr int kCardShadowSlice = kCardShadowReach + static_cast<int>(kCardRounding) + 1;

// White with the shadow's coverage (premultiplied), 2 × slice pixels square.
[[nodiscard]] textures::ColorImage card_shadow_image();

}  // namespace tolvane::ui::widgets::internal
