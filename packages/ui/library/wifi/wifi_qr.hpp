#pragma once

// The access address as a QR code: encoded with libqrencode (level M, the smallest version that
// holds the bytes), written as an SVG document of black modules on white without the quiet
// zone, and drawn at a fixed size on screen. Pure but for the rasteriser's texture.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::ui::library::wifi {

// The QR code's side on screen, points.
inline constexpr float kQrSidePoints = 180;
// Modules of white around a standard symbol.
inline constexpr std::uint32_t kQrQuietZone = 4;

struct QrSymbol {
  std::uint32_t side = 0;  // modules per side
  std::vector<bool> dark;  // row by row
};

// None when `text` fits no version.
[[nodiscard]] std::optional<QrSymbol> encode_qr(std::string_view text);

// Pixels per module: the whole symbol with its quiet zone fits the 180 points, at least 1.
[[nodiscard]] std::uint32_t qr_module_pixels(const QrSymbol& symbol);

// The SVG text: `side` × `module_pixels` square, "#000" modules on "#fff".
[[nodiscard]] std::string qr_svg(const QrSymbol& symbol, std::uint32_t module_pixels);

// The image key of the QR code of `url`.
[[nodiscard]] std::string qr_image_key(std::string_view url);

}  // namespace tolvane::ui::library::wifi
