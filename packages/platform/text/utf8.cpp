#include "platform/text/utf8.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tolvane::platform::text {
namespace {

// Length of the well-formed sequence at `pos`, or 0 when the bytes there are ill-formed; then
// `*invalid` receives the length of the maximal invalid subpart to replace (at least 1).
std::size_t sequence_length(std::string_view bytes, std::size_t pos,
                            std::size_t* invalid) noexcept {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  const std::uint8_t lead = byte(pos);
  if (lead < 0x80) return 1;

  std::size_t length = 0;
  std::uint8_t second_min = 0x80;
  std::uint8_t second_max = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) second_min = 0xA0;  // overlong
    if (lead == 0xED) second_max = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) second_min = 0x90;  // overlong
    if (lead == 0xF4) second_max = 0x8F;  // above U+10FFFF
  } else {
    *invalid = 1;
    return 0;
  }

  for (std::size_t i = 1; i < length; ++i) {
    if (pos + i >= bytes.size()) {
      *invalid = i;
      return 0;
    }
    const std::uint8_t b = byte(pos + i);
    const std::uint8_t min = i == 1 ? second_min : 0x80;
    const std::uint8_t max = i == 1 ? second_max : 0xBF;
    if (b < min || b > max) {
      *invalid = i;
      return 0;
    }
  }
  return length;
}

}  // namespace

DecodedCharacter decode_character(std::string_view bytes, std::size_t pos) noexcept {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  std::size_t invalid = 0;
  const std::size_t length = sequence_length(bytes, pos, &invalid);
  switch (length) {
    case 0:
      return {U'\uFFFD', invalid};
    case 1:
      return {byte(pos), 1};
    case 2:
      return {static_cast<char32_t>((byte(pos) & 0x1F) << 6 | (byte(pos + 1) & 0x3F)), 2};
    case 3:
      return {static_cast<char32_t>((byte(pos) & 0x0F) << 12 | (byte(pos + 1) & 0x3F) << 6 |
                                    (byte(pos + 2) & 0x3F)),
              3};
    default:
      return {static_cast<char32_t>((byte(pos) & 0x07) << 18 | (byte(pos + 1) & 0x3F) << 12 |
                                    (byte(pos + 2) & 0x3F) << 6 | (byte(pos + 3) & 0x3F)),
              4};
  }
}

bool is_valid_utf8(std::string_view bytes) noexcept {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    // Markup is mostly ASCII: runs of it are passed 32 bytes at a time, then eight.
    constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
    for (std::uint64_t words[4]; pos + sizeof words <= bytes.size(); pos += sizeof words) {
      std::memcpy(words, bytes.data() + pos, sizeof words);
      if (((words[0] | words[1] | words[2] | words[3]) & kHighBits) != 0) break;
    }
    for (std::uint64_t word = 0; pos + sizeof word <= bytes.size(); pos += sizeof word) {
      std::memcpy(&word, bytes.data() + pos, sizeof word);
      if ((word & kHighBits) != 0) break;
    }
    // The last few ASCII bytes, and those before a sequence, one at a time.
    while (pos < bytes.size() && static_cast<unsigned char>(bytes[pos]) < 0x80) ++pos;
    if (pos == bytes.size()) break;
    std::size_t invalid = 0;
    const std::size_t length = sequence_length(bytes, pos, &invalid);
    if (length == 0) return false;
    pos += length;
  }
  return true;
}

std::string to_utf8_lossy(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t invalid = 0;
    const std::size_t length = sequence_length(bytes, pos, &invalid);
    if (length == 0) {
      out.append(kReplacementCharacter);
      pos += invalid;
    } else {
      out.append(bytes.substr(pos, length));
      pos += length;
    }
  }
  return out;
}

std::u32string to_utf32(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    const DecodedCharacter character = decode_character(bytes, pos);
    out.push_back(character.code_point);
    pos += character.length;
  }
  return out;
}

void append_utf8(std::string& out, char32_t code_point) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | code_point >> 6);
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | code_point >> 12);
    out += static_cast<char>(0x80 | (code_point >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | code_point >> 18);
    out += static_cast<char>(0x80 | (code_point >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (code_point >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

std::string to_utf8(std::u32string_view code_points) {
  std::string out;
  out.reserve(code_points.size());
  for (const char32_t code_point : code_points) append_utf8(out, code_point);
  return out;
}

}  // namespace tolvane::platform::text
