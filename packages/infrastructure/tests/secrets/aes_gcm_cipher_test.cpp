/*
 * Tests password sealing with AES-256-GCM from two sides. Round trips show that the cipher opens
 * what it sealed, and blobs sealed directly with OpenSSL fix the stored layout, which a round trip
 * alone could not do. The damage test then feeds one cipher short, altered and wrongly keyed
 * blobs, and expects the same error text for each. Keys are 32 copies of one byte, so different
 * fill values give different keys.
 */
#include "infrastructure/secrets/aes_gcm_cipher.hpp"

#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>

namespace tolvane::infrastructure::secrets {
namespace {

constexpr std::string_view kDecryptFailed =
    "password decryption failed: corrupted ciphertext or wrong key";

std::vector<std::uint8_t> key_of(std::uint8_t fill) {
  return std::vector<std::uint8_t>(32, fill);
}

AesGcmCipher cipher_of(std::uint8_t fill) {
  return AesGcmCipher::create(key_of(fill)).value();
}

// Seals bytes with OpenSSL directly, in the stored layout: nonce, ciphertext, tag.
std::vector<std::uint8_t> seal_by_hand(const std::vector<std::uint8_t>& key,
                                       const std::array<std::uint8_t, 12>& nonce,
                                       std::string_view plain) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::vector<std::uint8_t> out(nonce.begin(), nonce.end());
  // A 12-byte nonce, the ciphertext and a 16-byte tag. GCM adds no padding, so the ciphertext is
  // as long as the plain text.
  out.resize(12 + plain.size() + 16);
  int n = 0;
  EXPECT_EQ(EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()), 1);
  EXPECT_EQ(EVP_EncryptUpdate(ctx, out.data() + 12, &n,
                              reinterpret_cast<const unsigned char*>(plain.data()),
                              static_cast<int>(plain.size())),
            1);
  // Writes no more bytes in GCM mode, but it completes the tag and so has to come before the tag
  // is read.
  EXPECT_EQ(EVP_EncryptFinal_ex(ctx, out.data() + 12 + n, &n), 1);
  EXPECT_EQ(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out.data() + 12 + plain.size()), 1);
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

// 16 bytes would be a valid AES-128 key and is refused all the same, as are lengths one off on
// either side.
TEST(AesGcmCipher, KeyMustBeExactly32Bytes) {
  for (std::size_t size : {0, 16, 31, 33, 64}) {
    auto cipher = AesGcmCipher::create(std::vector<std::uint8_t>(size, 7));
    ASSERT_FALSE(cipher) << size;
    EXPECT_EQ(cipher.error(), "invalid AES-256-GCM master key");
  }
  EXPECT_TRUE(AesGcmCipher::create(key_of(7)));
}

TEST(AesGcmCipher, SealedFormIsNonceCiphertextTag) {
  const std::array<std::uint8_t, 12> nonce{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  const auto blob = seal_by_hand(key_of(9), nonce, "geheim-密码");
  EXPECT_EQ(cipher_of(9).decrypt(blob).value_or("<failed>"), "geheim-密码");
}

TEST(AesGcmCipher, RoundTripsAndSizes) {
  const auto cipher = cipher_of(1);
  for (std::string_view password : {"", "a", "correct horse battery staple", "пароль 🔑"}) {
    auto sealed = cipher.encrypt(password);
    ASSERT_TRUE(sealed) << sealed.error();
    // Nonce and tag add 28 bytes: "a" gives 29 and the empty password 28.
    EXPECT_EQ(sealed->size(), password.size() + 28);
    EXPECT_EQ(cipher.decrypt(*sealed).value_or("<failed>"), password);
  }
}

// Each call has to use a new nonce, because repeating one under the same key breaks GCM. The first
// 12 bytes are compared separately to show that the nonce itself changed.
TEST(AesGcmCipher, TwoEncryptionsDifferAndBothOpen) {
  const auto cipher = cipher_of(1);
  const auto a = cipher.encrypt("same").value();
  const auto b = cipher.encrypt("same").value();
  EXPECT_NE(a, b);
  EXPECT_NE(std::vector(a.begin(), a.begin() + 12), std::vector(b.begin(), b.begin() + 12));
  EXPECT_EQ(cipher.decrypt(a).value_or(""), "same");
  EXPECT_EQ(cipher.decrypt(b).value_or(""), "same");
}

TEST(AesGcmCipher, EveryDamageGivesTheOneText) {
  const auto cipher = cipher_of(1);
  const auto good = cipher.encrypt("password").value();
  // 27 bytes is one short of the smallest possible blob. The sealed "password" has 36 bytes, so in
  // failure messages cases 0 to 4 are this list, 5 to 40 the flipped bits and 41 to 44 the texts
  // that are not UTF-8.
  std::vector<std::vector<std::uint8_t>> bad{
      {},
      std::vector<std::uint8_t>(27, 0),
      std::vector<std::uint8_t>(good.begin(), good.begin() + 27),
      std::vector<std::uint8_t>(good.begin(), good.end() - 1),
      cipher_of(2).encrypt("password").value(),
  };
  // One flipped bit anywhere: nonce, ciphertext or tag.
  for (std::size_t i = 0; i < good.size(); ++i) {
    auto flipped = good;
    flipped[i] ^= 0x01;
    bad.push_back(flipped);
  }
  // Sealed correctly, but the plain bytes are not UTF-8.
  bad.push_back(seal_by_hand(key_of(1), {}, "\xff\xfe"));
  // These blobs pass the tag check, so only a strict UTF-8 check after decryption can refuse them.
  bad.push_back(seal_by_hand(key_of(1), {}, "\xc0\xaf"));      // overlong '/'
  bad.push_back(seal_by_hand(key_of(1), {}, "\xed\xa0\x80"));  // surrogate
  bad.push_back(seal_by_hand(key_of(1), {}, "ab\xe2\x82"));    // cut short
  for (std::size_t i = 0; i < bad.size(); ++i) {
    auto opened = cipher.decrypt(bad[i]);
    ASSERT_FALSE(opened) << "case " << i;
    EXPECT_EQ(opened.error(), kDecryptFailed) << "case " << i;
  }
  // An empty password sealed under another key is exactly 28 bytes and still refused.
  const auto empty_other = cipher_of(2).encrypt("").value();
  // With no ciphertext at all, the tag is the only thing that can give the wrong key away.
  ASSERT_EQ(empty_other.size(), 28u);
  EXPECT_FALSE(cipher.decrypt(empty_other));
}

}  // namespace
}  // namespace tolvane::infrastructure::secrets
