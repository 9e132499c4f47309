#include "platform/text/path_text.hpp"

#include <cstdint>

#include "platform/text/utf8.hpp"

namespace tolvane::platform::text {
namespace {

constexpr char32_t kEscapeBase = 0x10FE00;
constexpr char32_t kFirstEscape = kEscapeBase + 0x80;
constexpr char32_t kLastEscape = kEscapeBase + 0xFF;

bool is_escape(char32_t code_point) {
  return code_point >= kFirstEscape && code_point <= kLastEscape;
}

// The character at `pos` when it is well-formed: `decode_character` gives U+FFFD for an
// ill-formed sequence too, which a real U+FFFD is told from by its three bytes.
bool well_formed_at(std::string_view bytes, std::size_t pos, DecodedCharacter character) {
  return character.code_point != U'\uFFFD' ||
         bytes.substr(pos, character.length) == kReplacementCharacter;
}

}  // namespace

std::string path_text(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    const DecodedCharacter character = decode_character(bytes, pos);
    if (well_formed_at(bytes, pos, character) && !is_escape(character.code_point)) {
      text.append(bytes.substr(pos, character.length));
    } else {
      for (std::size_t i = 0; i < character.length; ++i) {
        append_utf8(text, kEscapeBase + static_cast<std::uint8_t>(bytes[pos + i]));
      }
    }
    pos += character.length;
  }
  return text;
}

std::string path_text(const std::filesystem::path& path) {
  return path_text(std::string_view(path.native()));
}

std::string path_bytes(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const DecodedCharacter character = decode_character(text, pos);
    if (is_escape(character.code_point)) {
      bytes.push_back(static_cast<char>(character.code_point - kEscapeBase));
    } else {
      bytes.append(text.substr(pos, character.length));
    }
    pos += character.length;
  }
  return bytes;
}

std::filesystem::path system_path(std::string_view text) {
  return std::filesystem::path(path_bytes(text));
}

std::string shown_path_text(std::string_view text) {
  return to_utf8_lossy(path_bytes(text));
}

}  // namespace tolvane::platform::text
