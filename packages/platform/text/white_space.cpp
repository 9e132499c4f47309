#include "platform/text/white_space.hpp"

#include <cstddef>

#include "platform/text/utf8.hpp"

namespace tolvane::platform::text {

bool is_white_space(char32_t code_point) noexcept {
  switch (code_point) {
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return (code_point >= 0x09 && code_point <= 0x0D) ||
             (code_point >= 0x2000 && code_point <= 0x200A);
  }
}

std::string_view trim_white_space(std::string_view text) noexcept {
  std::size_t first = 0;
  while (first < text.size()) {
    const DecodedCharacter character = decode_character(text, first);
    if (!is_white_space(character.code_point)) break;
    first += character.length;
  }
  // From the back over ASCII, which is always a character of its own; past a byte above it the
  // characters are only known from a walk forwards.
  std::size_t end = text.size();
  while (end > first && static_cast<unsigned char>(text[end - 1]) < 0x80 &&
         is_white_space(static_cast<unsigned char>(text[end - 1]))) {
    --end;
  }
  if (end > first && static_cast<unsigned char>(text[end - 1]) >= 0x80) {
    const std::size_t tail = end;
    end = first;
    for (std::size_t pos = first; pos < tail;) {
      const DecodedCharacter character = decode_character(text, pos);
      pos += character.length;
      if (!is_white_space(character.code_point)) end = pos;
    }
  }
  return text.substr(first, end - first);
}

}  // namespace tolvane::platform::text
