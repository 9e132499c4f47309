#include "platform/text/percent_coding.hpp"

#include <optional>

#include "platform/text/utf8.hpp"

namespace tolvane::platform::text {
namespace {

std::optional<int> hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

bool is_ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

std::string percent_decode_lossy(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool escape = text[i] == '%' && i + 2 < text.size();
    const std::optional<int> high = escape ? hex_value(text[i + 1]) : std::nullopt;
    const std::optional<int> low = high ? hex_value(text[i + 2]) : std::nullopt;
    if (low) {
      bytes.push_back(static_cast<char>(*high * 16 + *low));
      i += 2;
    } else {
      bytes.push_back(text[i]);
    }
  }
  return to_utf8_lossy(bytes);
}

std::string percent_encode_all_but_alnum(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(text.size());
  for (const char c : text) {
    if (is_ascii_alnum(c)) {
      encoded.push_back(c);
    } else {
      const auto byte = static_cast<unsigned char>(c);
      encoded.push_back('%');
      encoded.push_back(kHex[byte >> 4]);
      encoded.push_back(kHex[byte & 0xF]);
    }
  }
  return encoded;
}

}  // namespace tolvane::platform::text
