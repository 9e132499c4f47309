#pragma once

// The interface through which saved passwords are sealed for storage and opened again.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::domain::secrets {

// A sealed password is a nonce, the encrypted UTF-8 bytes and an authentication tag, so it is
// the password's byte length plus kSealedOverhead long. Anything shorter was never sealed.
inline constexpr std::size_t kNonceSize = 12;
inline constexpr std::size_t kTagSize = 16;
inline constexpr std::size_t kSealedOverhead = kNonceSize + kTagSize;

// Implementations are shared by std::shared_ptr and called from any thread at once. The first
// call may block while the key is loaded. Errors are texts that never hold key material or the
// password.
class PasswordCipher {
 public:
  virtual ~PasswordCipher() = default;

  // The sealed form of a password; two calls give different bytes.
  [[nodiscard]] virtual std::expected<std::vector<std::uint8_t>, std::string> encrypt(
      std::string_view password) const = 0;
  // The password that `sealed` holds. Damaged bytes and bytes sealed under another key fail alike.
  [[nodiscard]] virtual std::expected<std::string, std::string> decrypt(
      std::span<const std::uint8_t> sealed) const = 0;
};

}  // namespace tolvane::domain::secrets
