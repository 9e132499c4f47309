/*
 * Joins obtaining the master key to constructing the cipher, and holds the raw key just long
 * enough to pass it on.
 */
#include "infrastructure/secrets/build_password_cipher.hpp"

#include <openssl/crypto.h>

#include "infrastructure/secrets/keychain_master_key_store.hpp"
#include "infrastructure/secrets/master_key.hpp"

namespace tolvane::infrastructure::secrets {

std::expected<AesGcmCipher, std::string> build_password_cipher() {
  KeychainMasterKeyStore store;
  auto key = load_or_create_master_key(store);
  if (!key) return std::unexpected(std::move(key.error()));
  auto cipher = AesGcmCipher::create(*key);
  // The cipher has its own copy by now; this one is wiped even if create refused the key.
  OPENSSL_cleanse(key->data(), key->size());
  return cipher;
}

}  // namespace tolvane::infrastructure::secrets
