/*
 * Obtains the master key from the store or makes one. Absent or wrongly sized bytes lead to a
 * fresh random key, a store error to a hash of the machine id. A random key is handed out only
 * once the store has accepted it; if that write fails, the derived key takes its place. The caller
 * sees an error only when the random source, the machine id or the digest fails.
 */
#include "infrastructure/secrets/master_key.hpp"

#include <memory>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "platform/logging/log.hpp"
#include "platform/machine/machine_id.hpp"

namespace tolvane::infrastructure::secrets {
namespace {

using namespace tolvane::platform::logging;

constexpr std::string_view kLogTarget = "tolvane_infrastructure::secrets::master_key";

// Appended to the machine id before hashing. Changing it would make every password saved under
// a derived key unreadable.
constexpr std::string_view kDerivationLabel = "tolvane-master-key-derivation-1";
static_assert(kDerivationLabel.size() == 31);

struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

}  // namespace

std::expected<MasterKey, std::string> load_or_create_master_key(MasterKeyStore& store) {
  auto loaded = store.load();
  if (!loaded) {
    log_warn(kLogTarget, "keychain unavailable ({}); falling back to machine-derived master key",
             loaded.error());
    return machine_derived_master_key();
  }
  // The outer expected held a value, so the store was readable; an empty optional inside means it
  // has no key.
  if (!*loaded) return generate_master_key(store);
  std::vector<std::uint8_t>& bytes = **loaded;
  if (bytes.size() != kMasterKeySize) {
    log_warn(kLogTarget, "stored master key has invalid length ({} bytes); regenerating",
             bytes.size());
    // Wiped before the vector frees its memory; unlike a plain memset, this call is not optimised
    // away.
    OPENSSL_cleanse(bytes.data(), bytes.size());
    return generate_master_key(store);
  }
  MasterKey key{};
  // The length check above makes this fill the array exactly; longer input would overrun it.
  std::copy(bytes.begin(), bytes.end(), key.begin());
  OPENSSL_cleanse(bytes.data(), bytes.size());
  return key;
}

std::expected<MasterKey, std::string> generate_master_key(MasterKeyStore& store) {
  MasterKey key{};
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) {
    return std::unexpected(std::string("failed to generate random master key"));
  }
  auto stored = store.store(key);
  if (!stored) {
    OPENSSL_cleanse(key.data(), key.size());
    log_warn(kLogTarget,
             "failed to persist master key ({}); falling back to machine-derived master key",
             stored.error());
    return machine_derived_master_key();
  }
  return key;
}

std::expected<MasterKey, std::string> machine_derived_master_key() {
  auto id = platform::machine::machine_id();
  if (!id) return std::unexpected("failed to get machine uid: " + id.error());
  return derive_master_key(*id);
}

std::expected<MasterKey, std::string> derive_master_key(std::string_view machine_id) {
  MasterKey key{};
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  unsigned int length = 0;
  // The checks short-circuit, so a null context is never used. Id and label are hashed as one run
  // without a separator: a 36-character id gives 36 + 31 = 67 input bytes.
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_blake2s256(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), machine_id.data(), machine_id.size()) != 1 ||
      EVP_DigestUpdate(ctx.get(), kDerivationLabel.data(), kDerivationLabel.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), key.data(), &length) != 1 || length != key.size()) {
    return std::unexpected(std::string("BLAKE2s-256 digest failed"));
  }
  return key;
}

}  // namespace tolvane::infrastructure::secrets
