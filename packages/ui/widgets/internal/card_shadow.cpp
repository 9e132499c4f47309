#include "ui/widgets/internal/card_shadow.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace tolvane::ui::widgets::internal {
namespace {

// The coverage blurred both ways with a Gaussian of the shadow's sigma, edges clamped. The
// texture code's blur is fixed to the page backdrop's radius; this one runs once per process
// over a small square.
std::vector<float> blurred(const std::vector<float>& coverage, int side, ShadowShape shape) {
  const int reach = shape.reach();
  const double sigma = shape.sigma();
  std::vector<float> weights(2 * reach + 1);
  float total = 0;
  for (int k = -reach; k <= reach; ++k) {
    const auto w = static_cast<float>(std::exp(-(k * k) / (2 * sigma * sigma)));
    weights[static_cast<std::size_t>(k + reach)] = w;
    total += w;
  }
  for (float& w : weights) w /= total;
  const auto pass = [&](const std::vector<float>& in, bool along_rows) {
    std::vector<float> out(in.size());
    for (int line = 0; line < side; ++line) {
      for (int i = 0; i < side; ++i) {
        float sum = 0;
        for (int k = -reach; k <= reach; ++k) {
          const int j = std::clamp(i + k, 0, side - 1);
          sum += weights[static_cast<std::size_t>(k + reach)] *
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

textures::ColorImage card_shadow_image(ShadowShape shape) {
  const int side = 2 * shape.slice();
  const auto low = static_cast<float>(shape.reach());
  const auto high = static_cast<float>(side - shape.reach());
  const float radius = shape.radius;
  std::vector<float> coverage(static_cast<std::size_t>(side) * side);
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      // Distance of the pixel's centre outside the rounded rectangle (negative inside).
      const float px = static_cast<float>(x) + 0.5F;
      const float py = static_cast<float>(y) + 0.5F;
      const float dx = std::max({low + radius - px, px - (high - radius), 0.0F});
      const float dy = std::max({low + radius - py, py - (high - radius), 0.0F});
      const float outside = std::hypot(dx, dy) - radius;
      coverage[static_cast<std::size_t>(y) * side + x] = std::clamp(0.5F - outside, 0.0F, 1.0F);
    }
  }
  const std::vector<float> shadow = blurred(coverage, side, shape);
  // White with that coverage, premultiplied.
  const auto pixels = static_cast<std::uint32_t>(side);
  textures::ColorImage image{pixels, pixels, std::vector<std::uint8_t>(shadow.size() * 4)};
  for (std::size_t i = 0; i < shadow.size(); ++i) {
    std::fill_n(&image.rgba[i * 4], 4, static_cast<std::uint8_t>(std::lround(shadow[i] * 255)));
  }
  return image;
}

}  // namespace tolvane::ui::widgets::internal
