/*
 * Picks the dark or light colour set for a theme setting and turns hexadecimal colour text into an
 * opaque colour. Both functions have an answer for any input: the choice of set falls back to the
 * system's theme and then to light, and text that is no colour gives the light background.
 */
#include "ui/theme/theme_palette.hpp"

#include "platform/text/white_space.hpp"

namespace tolvane::ui::theme {
namespace {

std::optional<std::uint8_t> hex_digit(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
  return std::nullopt;
}

}  // namespace

const ThemePalette& select_theme_palette(std::string_view theme,
                                         std::optional<SystemTheme> system) {
  if (theme == "dark") return kDarkPalette;
  if (theme == "light") return kLightPalette;
  // An empty optional compares unequal to kDark, so a system that reports nothing gets the light
  // set.
  return system == SystemTheme::kDark ? kDarkPalette : kLightPalette;
}

Color32 parse_hex_color(std::string_view text) {
  constexpr Color32 kFallback = kLightPalette.background;
  text = platform::text::trim_white_space(text);
  while (!text.empty() && text.front() == '#') text.remove_prefix(1);
  char digits[6];
  if (text.size() == 3) {
    // The short form doubles each digit: "#1a2" becomes "11aa22", which gives 17, 170, 34.
    for (std::size_t i = 0; i < 3; ++i) digits[2 * i] = digits[2 * i + 1] = text[i];
  } else if (text.size() == 6) {
    for (std::size_t i = 0; i < 6; ++i) digits[i] = text[i];
  } else {
    return kFallback;
  }
  std::uint8_t channels[3];
  for (std::size_t i = 0; i < 3; ++i) {
    auto high = hex_digit(digits[2 * i]);
    auto low = hex_digit(digits[2 * i + 1]);
    if (!high || !low) return kFallback;
    // Two digits reach at most 15 * 16 + 15 = 255, so the cast loses nothing.
    channels[i] = static_cast<std::uint8_t>(*high * 16 + *low);
  }
  return {channels[0], channels[1], channels[2], 255};
}

}  // namespace tolvane::ui::theme
