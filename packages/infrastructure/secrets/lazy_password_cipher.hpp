#pragma once

// The password cipher in use: an AesGcmCipher built at the first encrypt or decrypt, so the
// master key is loaded only when a password is first sealed or opened.

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "domain/secrets/password_cipher.hpp"
#include "infrastructure/secrets/aes_gcm_cipher.hpp"

namespace tolvane::infrastructure::secrets {

class LazyPasswordCipher final : public domain::secrets::PasswordCipher {
 public:
  using BuildFunction = std::function<std::expected<AesGcmCipher, std::string>()>;

  explicit LazyPasswordCipher(BuildFunction build);

  // Both run the build when no cipher is there yet. One build at a time: a call that finds a
  // build under way blocks until it ends, then uses its cipher or, when it failed, builds again.
  // A failed build is returned as its text and the next call tries again; a successful one is
  // kept for the life of the object, after which no lock is taken.
  [[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> encrypt(
      std::string_view password) const override;
  [[nodiscard]] std::expected<std::string, std::string> decrypt(
      std::span<const std::uint8_t> sealed) const override;

 private:
  [[nodiscard]] std::expected<const AesGcmCipher*, std::string> cipher() const;

  BuildFunction build_;
  mutable std::mutex build_mutex_;
  mutable std::optional<AesGcmCipher> slot_;
  // Published once slot_ is filled; the fast path reads only this.
  mutable std::atomic<const AesGcmCipher*> ready_{nullptr};
};

}  // namespace tolvane::infrastructure::secrets
