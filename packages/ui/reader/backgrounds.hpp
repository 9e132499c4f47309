#pragma once

// The custom background's choices: the six colour presets, the five paper texture presets and
// the row of colour swatches the settings sheet shows. The presets are built anew, labels
// translated, at every call, so a change of language shows from the next frame on. The viewer
// draws the fill, the paper tiles and the tint (viewer.cpp).

#include <string>
#include <string_view>
#include <vector>

#include "ui/theme/theme_palette.hpp"

namespace tolvane::ui::reader {

struct ColorPreset {
  std::string label;
  // "#RRGGBB", upper case: a swatch is selected only by these exact characters.
  std::string hex;
};

struct TexturePreset {
  // The name stored in `background_texture`; "" for none.
  std::string value;
  std::string label;
};

// Swatches: side, corner radius, outline of the selected one and of the others.
inline constexpr float kSwatchSide = 32;
inline constexpr float kSwatchRounding = 6;
inline constexpr float kSwatchSelectedOutline = 2;
inline constexpr float kSwatchOutline = 1;

// Soft White, Comfort Yellow, Neutral Gray, Vintage Paper, Mint Light, Midnight.
[[nodiscard]] std::vector<ColorPreset> background_color_presets();
// None, then the four paper textures.
[[nodiscard]] std::vector<TexturePreset> background_texture_presets();

// One 32-point swatch per colour preset, wrapping onto further lines where the available width
// ends; the preset whose hex equals `background_color` exactly is outlined in the accent. A
// click stores the preset's hex into `background_color`. UI thread, inside a frame.
void background_color_swatches(std::string& background_color, const theme::ThemePalette& palette);

}  // namespace tolvane::ui::reader
