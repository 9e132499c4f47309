#pragma once

// The build function the service container hands its LazyPasswordCipher.

#include <expected>
#include <string>

#include "infrastructure/secrets/aes_gcm_cipher.hpp"

namespace tolvane::infrastructure::secrets {

// load_or_create_master_key over a KeychainMasterKeyStore, then an AesGcmCipher of that key; the
// first error text unchanged. Blocking (credential store, machine id); any thread.
[[nodiscard]] std::expected<AesGcmCipher, std::string> build_password_cipher();

}  // namespace tolvane::infrastructure::secrets
