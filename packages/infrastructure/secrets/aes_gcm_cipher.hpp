#pragma once

// AES-256-GCM sealing of passwords under the master key: a fresh 12-byte nonce from the system's
// random source, the ciphertext, then the 16-byte tag; no associated data.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "domain/secrets/password_cipher.hpp"

namespace tolvane::infrastructure::secrets {

inline constexpr std::size_t kMasterKeySize = 32;

class AesGcmCipher final : public domain::secrets::PasswordCipher {
 public:
  // Fails with "invalid AES-256-GCM master key" unless `key` is exactly 32 bytes.
  [[nodiscard]] static std::expected<AesGcmCipher, std::string> create(
      std::span<const std::uint8_t> key);

  AesGcmCipher(const AesGcmCipher&) = default;
  AesGcmCipher& operator=(const AesGcmCipher&) = default;
  ~AesGcmCipher() override;

  // Fails with "failed to generate random nonce" or "password encryption failed".
  [[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> encrypt(
      std::string_view password) const override;
  // Every failure (too short, tag mismatch, not UTF-8) gives
  // "password decryption failed: corrupted ciphertext or wrong key".
  [[nodiscard]] std::expected<std::string, std::string> decrypt(
      std::span<const std::uint8_t> sealed) const override;

 private:
  explicit AesGcmCipher(std::span<const std::uint8_t, kMasterKeySize> key);

  std::array<std::uint8_t, kMasterKeySize> key_;
};

}  // namespace tolvane::infrastructure::secrets
