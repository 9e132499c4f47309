#pragma once

// The master key's entry in the user's credential store: service "tolvane", user name
// "qihmszp-lpfgrldt-kzqmlb-qgs", the key as padded standard base64 (44 characters).

#include <string_view>

#include "infrastructure/secrets/master_key.hpp"

namespace tolvane::infrastructure::secrets {

inline constexpr std::string_view kKeychainService = "tolvane";
inline constexpr std::string_view kKeychainUser = "qihmszp-lpfgrldt-kzqmlb-qgs";

// Stateless: every call opens the entry anew (see platform/credentials for where it lives).
// Blocking; any thread. Errors: "failed to open keychain entry: {}", "keychain read failed: {}",
// "stored master key is not valid base64: {}", "keychain write failed: {}".
class KeychainMasterKeyStore final : public MasterKeyStore {
 public:
  [[nodiscard]] std::expected<std::optional<std::vector<std::uint8_t>>, std::string> load()
      override;
  std::expected<void, std::string> store(std::span<const std::uint8_t> key) override;
};

}  // namespace tolvane::infrastructure::secrets
