#include "ui/theme/theme_palette.hpp"

#include "platform/text/utf8.hpp"

namespace tolvane::ui::theme {
namespace {

std::string_view trim_white_space(std::string_view text) {
  while (!text.empty()) {
    auto first = platform::text::decode_character(text, 0);
    if (!platform::text::is_white_space(first.code_point)) break;
    text.remove_prefix(first.length);
  }
  while (!text.empty()) {
    // The last character starts at the last byte that is no continuation byte.
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 &&
           (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    auto last = platform::text::decode_character(text, start);
    if (start + last.length != text.size() || !platform::text::is_white_space(last.code_point))
      break;
    text.remove_suffix(last.length);
  }
  return text;
}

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
  return system == SystemTheme::kDark ? kDarkPalette : kLightPalette;
}

Color32 parse_hex_color(std::string_view text) {
  constexpr Color32 kFallback = kLightPalette.background;
  text = trim_white_space(text);
  while (!text.empty() && text.front() == '#') text.remove_prefix(1);
  char digits[6];
  if (text.size() == 3) {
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
    channels[i] = static_cast<std::uint8_t>(*high * 16 + *low);
  }
  return {channels[0], channels[1], channels[2], 255};
}

}  // namespace tolvane::ui::theme
