/*
 * Encrypts and decrypts single passwords with AES-256-GCM through OpenSSL's EVP interface. encrypt
 * writes nonce, ciphertext and tag into one buffer and decrypt takes the same layout apart, so the
 * two must change together. The key is the object's only state, and each call makes its own cipher
 * context. Failures come back as fixed texts that carry no OpenSSL detail.
 */
#include "infrastructure/secrets/aes_gcm_cipher.hpp"

#include <algorithm>
#include <memory>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "platform/text/utf8.hpp"

namespace tolvane::infrastructure::secrets {
namespace {

using domain::secrets::kNonceSize;
using domain::secrets::kSealedOverhead;
using domain::secrets::kTagSize;

constexpr std::string_view kInvalidKey = "invalid AES-256-GCM master key";
constexpr std::string_view kNonceFailed = "failed to generate random nonce";
constexpr std::string_view kEncryptFailed = "password encryption failed";
constexpr std::string_view kDecryptFailed =
    "password decryption failed: corrupted ciphertext or wrong key";

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// Fetched once: naming the cipher at each call makes OpenSSL look it up again under its locks,
// which costs as much as decrypting a password. Kept for the life of the process.
const EVP_CIPHER* aes_256_gcm() {
  static const EVP_CIPHER* const cipher = [] {
    const EVP_CIPHER* fetched = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    // If the fetch fails, the built-in cipher object serves instead.
    return fetched != nullptr ? fetched : EVP_aes_256_gcm();
  }();
  return cipher;
}

}  // namespace

AesGcmCipher::AesGcmCipher(std::span<const std::uint8_t, kMasterKeySize> key) {
  std::copy(key.begin(), key.end(), key_.begin());
}

// Each copy of the cipher holds its own key bytes and wipes them here. A plain memset on a dying
// object could be optimised away; OPENSSL_cleanse is not.
AesGcmCipher::~AesGcmCipher() {
  OPENSSL_cleanse(key_.data(), key_.size());
}

std::expected<AesGcmCipher, std::string> AesGcmCipher::create(std::span<const std::uint8_t> key) {
  if (key.size() != kMasterKeySize) return std::unexpected(std::string(kInvalidKey));
  // The temporary is copied into the result and then wipes its own key on destruction.
  return AesGcmCipher(key.first<kMasterKeySize>());
}

std::expected<std::vector<std::uint8_t>, std::string> AesGcmCipher::encrypt(
    std::string_view password) const {
  // Sized for the whole layout: a 5-byte password gives 33 bytes, with the nonce at 0 to 11, the
  // ciphertext at 12 to 16 and the tag at 17 to 32.
  std::vector<std::uint8_t> sealed(password.size() + kSealedOverhead);
  if (RAND_bytes(sealed.data(), static_cast<int>(kNonceSize)) != 1) {
    return std::unexpected(std::string(kNonceFailed));
  }
  CtxPtr ctx(EVP_CIPHER_CTX_new());
  int written = 0;
  int final_written = 0;
  const auto* plain = reinterpret_cast<const unsigned char*>(password.data());
  std::uint8_t* out = sealed.data() + kNonceSize;
  // The first failing step stops the chain. No nonce length is set because 12 bytes is OpenSSL's
  // default for GCM. The tag can be fetched only after EVP_EncryptFinal_ex has completed it.
  if (!ctx ||
      EVP_EncryptInit_ex(ctx.get(), aes_256_gcm(), nullptr, key_.data(), sealed.data()) != 1 ||
      EVP_EncryptUpdate(ctx.get(), out, &written, plain, static_cast<int>(password.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), out + written, &final_written) != 1 ||
      static_cast<std::size_t>(written + final_written) != password.size() ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                          out + password.size()) != 1) {
    return std::unexpected(std::string(kEncryptFailed));
  }
  return sealed;
}

std::expected<std::string, std::string> AesGcmCipher::decrypt(
    std::span<const std::uint8_t> sealed) const {
  // Shorter input would make the subtraction below wrap around. Input of exactly the overhead
  // passes and stands for an empty password.
  if (sealed.size() < kSealedOverhead) return std::unexpected(std::string(kDecryptFailed));
  const auto nonce = sealed.first(kNonceSize);
  const auto body = sealed.subspan(kNonceSize, sealed.size() - kSealedOverhead);
  // A copy, because EVP_CIPHER_CTX_ctrl takes a non-const pointer.
  std::array<std::uint8_t, kTagSize> tag{};
  std::copy_n(sealed.end() - kTagSize, kTagSize, tag.begin());

  // One spare byte keeps the output pointer valid for an empty password: GCM takes a null
  // output pointer as associated data.
  std::vector<std::uint8_t> plain(body.size() + 1);
  CtxPtr ctx(EVP_CIPHER_CTX_new());
  int written = 0;
  int final_written = 0;
  // The tag must be set before EVP_DecryptFinal_ex, which checks it; until then the bytes in plain
  // are unauthenticated. The UTF-8 test therefore comes last.
  if (!ctx ||
      EVP_DecryptInit_ex(ctx.get(), aes_256_gcm(), nullptr, key_.data(), nonce.data()) != 1 ||
      EVP_DecryptUpdate(ctx.get(), plain.data(), &written, body.data(),
                        static_cast<int>(body.size())) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize),
                          tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), plain.data() + written, &final_written) != 1 ||
      static_cast<std::size_t>(written + final_written) != body.size() ||
      !platform::text::is_valid_utf8(
          std::string_view(reinterpret_cast<const char*>(plain.data()), body.size()))) {
    // EVP_DecryptUpdate may already have written plaintext before a later step failed.
    OPENSSL_cleanse(plain.data(), plain.size());
    return std::unexpected(std::string(kDecryptFailed));
  }
  std::string password(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(body.size()));
  OPENSSL_cleanse(plain.data(), plain.size());
  return password;
}

}  // namespace tolvane::infrastructure::secrets
