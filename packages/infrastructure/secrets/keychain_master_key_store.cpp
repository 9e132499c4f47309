/*
 * Keeps the master key as base64 text in one credential-store entry, which load and store each
 * open anew through open_entry. Every error gets a prefix naming the step that failed.
 */
#include "infrastructure/secrets/keychain_master_key_store.hpp"

#include <openssl/crypto.h>

#include "platform/text/base64.hpp"
#include "platform/credentials/credential_entry.hpp"

namespace tolvane::infrastructure::secrets {
namespace {

using platform::credentials::CredentialEntry;

std::expected<CredentialEntry, std::string> open_entry() {
  auto entry = CredentialEntry::open(std::string(kKeychainService), std::string(kKeychainUser));
  if (!entry) return std::unexpected("failed to open keychain entry: " + entry.error());
  return entry;
}

}  // namespace

std::expected<std::optional<std::vector<std::uint8_t>>, std::string>
KeychainMasterKeyStore::load() {
  auto entry = open_entry();
  if (!entry) return std::unexpected(std::move(entry.error()));
  auto secret = entry->read();
  if (!secret) return std::unexpected("keychain read failed: " + secret.error());
  // No stored entry is a success with an empty optional, so a caller can tell a missing key from a
  // failed read.
  if (!*secret) return std::optional<std::vector<std::uint8_t>>();
  auto key = platform::text::base64_decode(**secret);
  // Wiped before the decoding result is checked, so the error path is covered too.
  OPENSSL_cleanse((*secret)->data(), (*secret)->size());
  if (!key) return std::unexpected("stored master key is not valid base64: " + key.error());
  // The length is not checked here; AesGcmCipher::create refuses a key that is not 32 bytes.
  return std::optional<std::vector<std::uint8_t>>(std::move(*key));
}

std::expected<void, std::string> KeychainMasterKeyStore::store(std::span<const std::uint8_t> key) {
  auto entry = open_entry();
  if (!entry) return std::unexpected(std::move(entry.error()));
  std::string secret = platform::text::base64_encode(key);
  auto written = entry->write(secret);
  // Comes before the check so that the encoded key is wiped whether or not the write succeeded.
  OPENSSL_cleanse(secret.data(), secret.size());
  if (!written) return std::unexpected("keychain write failed: " + written.error());
  return {};
}

}  // namespace tolvane::infrastructure::secrets
