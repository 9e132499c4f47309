#include "ui/widgets/internal/card_shadow.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace tolvane::ui::widgets::internal {
namespace {

// The coverage blurred both ways with a Gaussian of the shadow's sigma, edges clamped. The
// texture code's blur is fixed to the page backdrop's radius; this one runs once per process
// over a small square.
std::vector<float> blurred(const std::vector<float>& coverage, int side) {
  std::vector<float> weights(2 * kCardShadowReach + 1);
  float total = 0;
  for (int k = -kCardShadowReach; k <= kCardShadowReach; ++k) {
    const auto w = static_cast<float>(std::exp(-(k * k) / (2 * kCardShadowSigma * kCardShadowSigma)));
    weights[static_cast<std::size_t>(k + kCardShadowReach)] = w;
    total += w;
  }
  for (float& w : weights) w /= total;
  const auto pass = [&](const std::vector<float>& in, bool along_rows) {
    std::vector<float> out(in.size());
    for (int line = 0; line < side; ++line) {
      for (int i = 0; i < side; ++i) {
        float sum = 0;
        for (int k = -kCardShadowReach; k <= kCardShadowReach; ++k) {
          const int j = std::clamp(i + k, 0, side - 1);
          sum += weights[static_cast<std::size_t>(k + kCardShadowReach)] *
                 in[static_cast<std::size_t>(along_rows ? line * side + j : j * side + line)];
        }
        out[static_cast<std::size_t>(along_rows ? line * side + i : i * side + line)] = sum;
      }
    }
    return out;
  };
  return pass(pass(coverage, true), false);
}

}  // namespace

textures::ColorImage card_shadow_image() {
  constexpr int kSide = 2 * kCardShadowSlice;
  constexpr float kLow = kCardShadowReach;
  constexpr float kHigh = kSide - kCardShadowReach;
  constexpr float kRadius = kCardRounding;
  std::vector<float> coverage(std::size_t{kSide} * kSide);
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      // Distance of the pixel's centre outside the rounded rectangle (negative inside).
      const float px = static_cast<float>(x) + 0.5F;
      const float py = static_cast<float>(y) + 0.5F;
      const float dx = std::max({kLow + kRadius - px, px - (kHigh - kRadius), 0.0F});
      const float dy = std::max({kLow + kRadius - py, py - (kHigh - kRadius), 0.0F});
      const float outside = std::hypot(dx, dy) - kRadius;
      coverage[static_cast<std::size_t>(y) * kSide + x] = std::clamp(0.5F - outside, 0.0F, 1.0F);
    }
  }
  const std::vector<float> shadow = blurred(coverage, kSide);
  // White with that coverage, premultiplied.
  textures::ColorImage image{kSide, kSide, std::vector<std::uint8_t>(shadow.size() * 4)};
  for (std::size_t i = 0; i < shadow.size(); ++i) {
    std::fill_n(&image.rgba[i * 4], 4, static_cast<std::uint8_t>(std::lround(shadow[i] * 255)));
  }
  return image;
}

}  // namespace tolvane::ui::widgets::internal
