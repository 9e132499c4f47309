#include "domain/entities/uuid.hpp"

#include <array>
#include <cstdint>
#include <stdexcept>

#include <openssl/rand.h>

namespace tolvane::domain::entities {

std::string new_uuid_v4() {
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    throw std::runtime_error("random source failed while making a UUID");
  }
  constexpr unsigned char kVersionMask = 0x0F;
  constexpr unsigned char kVersion4 = 0x40;
  constexpr unsigned char kVariantMask = 0x3F;
  constexpr unsigned char kVariantRfc4122 = 0x80;
  bytes[6] = static_cast<unsigned char>((bytes[6] & kVersionMask) | kVersion4);
  bytes[8] = static_cast<unsigned char>((bytes[8] & kVariantMask) | kVariantRfc4122);

  constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(kHex[bytes[i] >> 4]);
    text.push_back(kHex[bytes[i] & 0x0F]);
  }
  return text;
}

bool is_uuid_text(std::string_view text) noexcept {
  constexpr std::size_t kLength = 36;
  if (text.size() != kLength) return false;
  for (std::size_t i = 0; i < kLength; ++i) {
    const char c = text[i];
    const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (hyphen_place ? c != '-' : !hex) return false;
  }
  return true;
}

}  // namespace tolvane::domain::entities
