/*
 * Turns an address into a QR code picture: libqrencode makes the grid of modules, which is copied
 * into a `QrSymbol` and written out as SVG at a whole number of pixels per module. The SVG holds
 * the symbol alone, without its quiet zone.
 */
#include "ui/library/wifi/wifi_qr.hpp"

#include <qrencode.h>

#include <algorithm>
#include <memory>

#include <fmt/format.h>

namespace tolvane::ui::library::wifi {

std::optional<QrSymbol> encode_qr(std::string_view text) {
  // A `string_view` need not end in a null character, which the C encoder relies on.
  const std::string terminated(text);
  // Version 0: the encoder picks the smallest that holds the text; 8-bit data, case kept.
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeString(terminated.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1), &QRcode_free);
  if (!code || code->width <= 0) return std::nullopt;
  const auto side = static_cast<std::uint32_t>(code->width);
  QrSymbol symbol{side, std::vector<bool>(std::size_t{side} * side)};
  // Only the lowest bit of each byte tells dark from light; the others describe the module's role.
  for (std::size_t i = 0; i < symbol.dark.size(); ++i) symbol.dark[i] = (code->data[i] & 1) != 0;
  return symbol;
}

std::uint32_t qr_module_pixels(const QrSymbol& symbol) {
  const std::uint32_t with_quiet_zone = symbol.side + 2 * kQrQuietZone;
  // Whole division: 33 modules across 180 give 5 pixels each. Above 180 modules it would give 0,
  // so 1 is the least.
  return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(kQrSidePoints) / with_quiet_zone);
}

std::string qr_svg(const QrSymbol& symbol, std::uint32_t module_pixels) {
  const std::uint32_t size = symbol.side * module_pixels;
  std::string svg = fmt::format(
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="{0}" height="{0}" viewBox="0 0 {0} {0}" )"
      R"(shape-rendering="crispEdges"><rect width="{0}" height="{0}" fill="#fff"/><path fill="#000" d=")",
      size);
  // One rectangle per run of dark modules in a row.
  for (std::uint32_t y = 0; y < symbol.side; ++y) {
    for (std::uint32_t x = 0; x < symbol.side;) {
      if (!symbol.dark[std::size_t{y} * symbol.side + x]) {
        ++x;
        continue;
      }
      std::uint32_t run = 1;
      while (x + run < symbol.side && symbol.dark[std::size_t{y} * symbol.side + x + run]) ++run;
      // Three dark modules from x 2, y 1 at 4 pixels give "M8 4h12v4h-12z".
      fmt::format_to(std::back_inserter(svg), "M{} {}h{}v{}h-{}z", x * module_pixels,
                     y * module_pixels, run * module_pixels, module_pixels, run * module_pixels);
      x += run;
    }
  }
  svg += R"("/></svg>)";
  return svg;
}

std::string qr_image_key(std::string_view url) { return fmt::format("bytes://wifi-qr-{}.svg", url); }

}  // namespace tolvane::ui::library::wifi
