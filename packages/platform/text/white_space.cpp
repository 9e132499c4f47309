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
  // One walk forwards: the first character that is not white space and the end of the last.
  std::size_t first = text.size();
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const DecodedCharacter character = decode_character(text, pos);
    if (!is_white_space(character.code_point)) {
      if (first == text.size()) first = pos;
      end = pos + character.length;
    }
    pos += character.length;
  }
  if (first == text.size()) return text.substr(text.size());
  return text.substr(first, end - first);
}

}  // namespace tolvane::platform::text
