/*
 * Checks a password against a WinZip AES entry and parses the extra block that gives its key
 * strength. The check is one forward pass: salt and verifier are read, PBKDF2 turns password and
 * salt into keys, two bytes are compared to reject most wrong passwords early, and the ciphertext
 * then runs through HMAC-SHA1 up to the stored code. All reads follow from a single seek, so their
 * order must match the data's layout. A mismatch answers false; errors are left for I/O and
 * OpenSSL failures.
 */
#include "infrastructure/vfs/internal/winzip_aes.hpp"

#include <array>
#include <memory>
#include <vector>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include "infrastructure/vfs/internal/zip_records.hpp"

namespace tolvane::infrastructure::vfs::internal {
namespace {

using domain::vfs::IoError;
using domain::vfs::RandomAccessReader;
using domain::vfs::SeekFrom;

constexpr std::size_t kVerifierSize = 2;
constexpr std::size_t kCodeSize = 10;
constexpr int kKeyRounds = 1000;
// The ciphertext is fed to the MAC in steps of this many bytes.
constexpr std::size_t kStep = 1u << 20;

struct Strength {
  std::size_t key_size;
  std::size_t salt_size;
};

// The salt is half as long as the key. None for an unknown strength is what both `parse` and the
// code check rely on to refuse it.
std::optional<Strength> strength_of(std::uint8_t strength) {
  switch (strength) {
    case 1:
      return Strength{16, 8};
    case 2:
      return Strength{24, 12};
    case 3:
      return Strength{32, 16};
    default:
      return std::nullopt;
  }
}

// A single read may return fewer bytes than asked, so this loops until `out` is full. An empty
// `out` succeeds without touching the stream.
std::expected<void, IoError> read_exact(RandomAccessReader& stream, std::span<std::uint8_t> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    auto n = stream.read(out.subspan(filled));
    if (!n) return std::unexpected(std::move(n.error()));
    if (*n == 0) return std::unexpected(IoError::unexpected_eof("AES entry data truncated"));
    filled += *n;
  }
  return {};
}

IoError crypto_failure(const char* what) {
  return IoError::other(std::string("OpenSSL failed to ") + what);
}

struct MacContextFree {
  void operator()(EVP_MAC_CTX* ctx) const noexcept { EVP_MAC_CTX_free(ctx); }
};
struct MacFree {
  void operator()(EVP_MAC* mac) const noexcept { EVP_MAC_free(mac); }
};

}  // namespace

std::optional<WinzipAesExtra> WinzipAesExtra::parse(std::span<const std::uint8_t> block) {
  // The size test comes first because it guards the indexing after it. Bytes 02 00 41 45 03 08 00
  // give version 2, strength 3 and method 8.
  if (block.size() < kSize || block[2] != 'A' || block[3] != 'E') return std::nullopt;
  WinzipAesExtra extra{load_le16(&block[0]), block[4], load_le16(&block[5])};
  if (extra.version != kVersionCrcKept && extra.version != kVersionCrcUnused) return std::nullopt;
  if (!strength_of(extra.strength)) return std::nullopt;
  return extra;
}

std::expected<bool, IoError> winzip_aes_code_matches(RandomAccessReader& stream,
                                                     std::uint64_t data_start,
                                                     std::uint64_t data_length,
                                                     std::uint8_t strength,
                                                     std::string_view password) {
  const auto sizes = strength_of(strength);
  // With strength 3 the least length is 16 + 2 + 10 = 28 bytes. This also keeps the subtraction
  // that yields the ciphertext length from wrapping below zero.
  if (!sizes || data_length < sizes->salt_size + kVerifierSize + kCodeSize) return false;

  std::vector<std::uint8_t> salt(sizes->salt_size);
  std::array<std::uint8_t, kVerifierSize> verifier{};
  stream.seek(SeekFrom::start(data_start));
  if (auto r = read_exact(stream, salt); !r) return std::unexpected(std::move(r.error()));
  if (auto r = read_exact(stream, verifier); !r) return std::unexpected(std::move(r.error()));

  // Encryption key, authentication key, then the password verifier.
  std::vector<std::uint8_t> keys(2 * sizes->key_size + kVerifierSize);
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                        static_cast<int>(salt.size()), kKeyRounds, EVP_sha1(),
                        static_cast<int>(keys.size()), keys.data()) != 1) {
    return std::unexpected(crypto_failure("derive the AES keys"));
  }
  // For strength 3 the 66 derived bytes split into 0-31, 32-63 and the verifier at 64-65. Two
  // bytes let about one wrong password in 65536 through, so a match here still needs the full
  // HMAC.
  if (CRYPTO_memcmp(keys.data() + 2 * sizes->key_size, verifier.data(), kVerifierSize) != 0) {
    return false;
  }

  std::unique_ptr<EVP_MAC, MacFree> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
  if (!mac) return std::unexpected(crypto_failure("fetch HMAC"));
  std::unique_ptr<EVP_MAC_CTX, MacContextFree> ctx(EVP_MAC_CTX_new(mac.get()));
  // The parameter keeps a pointer to this array, which must outlive the init call; length 0 makes
  // OpenSSL take the string's own length.
  char digest[] = "SHA1";
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                               OSSL_PARAM_END};
  if (!ctx ||
      EVP_MAC_init(ctx.get(), keys.data() + sizes->key_size, sizes->key_size, params) != 1) {
    return std::unexpected(crypto_failure("start HMAC-SHA1"));
  }

  std::uint64_t left = data_length - sizes->salt_size - kVerifierSize - kCodeSize;
  // An entry without ciphertext gets an empty chunk and skips the loop, leaving the HMAC of no
  // data to compare.
  std::vector<std::uint8_t> chunk(static_cast<std::size_t>(std::min<std::uint64_t>(left, kStep)));
  while (left > 0) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()));
    if (auto r = read_exact(stream, std::span(chunk).first(n)); !r) {
      return std::unexpected(std::move(r.error()));
    }
    if (EVP_MAC_update(ctx.get(), chunk.data(), n) != 1) {
      return std::unexpected(crypto_failure("feed HMAC-SHA1"));
    }
    left -= n;
  }
  std::array<std::uint8_t, EVP_MAX_MD_SIZE> computed{};
  std::size_t computed_size = 0;
  if (EVP_MAC_final(ctx.get(), computed.data(), &computed_size, computed.size()) != 1 ||
      computed_size < kCodeSize) {
    return std::unexpected(crypto_failure("finish HMAC-SHA1"));
  }
  std::array<std::uint8_t, kCodeSize> stored{};
  if (auto r = read_exact(stream, stored); !r) return std::unexpected(std::move(r.error()));
  // HMAC-SHA1 yields 20 bytes, of which the format stores the first 10.
  return CRYPTO_memcmp(computed.data(), stored.data(), kCodeSize) == 0;
}

}  // namespace tolvane::infrastructure::vfs::internal
