#include "domain/entities/uuid.hpp"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include <openssl/rand.h>

namespace tolvane::domain::entities {
namespace {

constexpr std::size_t kUuidBytes = 16;
constexpr std::size_t kUuidsPerDraw = 256;

// OpenSSL 3 spends microseconds on every RAND_bytes call (the generator is looked up under
// locks), more than everything else a new row costs: each thread draws the bytes of many ids at
// once. A forked child forgets what it inherited, or parent and child would hand out the same.
struct RandomPool {
  std::array<unsigned char, kUuidBytes * kUuidsPerDraw> bytes{};
  std::size_t used = bytes.size();
};
thread_local RandomPool random_pool;

void forget_inherited_pool() {
  random_pool.used = random_pool.bytes.size();
}

std::array<unsigned char, kUuidBytes> next_random_bytes() {
  static const int registered = pthread_atfork(nullptr, nullptr, forget_inherited_pool);
  if (registered != 0) throw std::runtime_error("fork handler not registered while making a UUID");
  if (random_pool.used == random_pool.bytes.size()) {
    if (RAND_bytes(random_pool.bytes.data(), static_cast<int>(random_pool.bytes.size())) != 1) {
      throw std::runtime_error("random source failed while making a UUID");
    }
    random_pool.used = 0;
  }
  std::array<unsigned char, kUuidBytes> taken{};
  std::copy_n(random_pool.bytes.begin() + static_cast<std::ptrdiff_t>(random_pool.used), kUuidBytes,
              taken.begin());
  // Handed-out bytes do not stay in memory.
  std::fill_n(random_pool.bytes.begin() + static_cast<std::ptrdiff_t>(random_pool.used), kUuidBytes,
              0);
  random_pool.used += kUuidBytes;
  return taken;
}

}  // namespace

std::string new_uuid_v4() {
  std::array<unsigned char, kUuidBytes> bytes = next_random_bytes();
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
