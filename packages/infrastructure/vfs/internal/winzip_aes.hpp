#pragma once

// WinZip AES entries (method 99): the extra block that describes them, and the check of the
// authentication code stored after their ciphertext. libzip decrypts them; the code is checked
// here because libzip 1.7.3 checks it only for stored entries (its DEFLATE layer stops at the
// stream's end, before the code is read), and compares the unused CRC field of AE-2 entries
// of 20 bytes or more, failing every such read with "CRC error" at its end.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "domain/vfs/io_error.hpp"
#include "domain/vfs/random_access_reader.hpp"

namespace tolvane::infrastructure::vfs::internal {

// The extra block with id 0x9901.
struct WinzipAesExtra {
  static constexpr std::uint16_t kId = 0x9901;
  static constexpr std::size_t kSize = 7;
  // AE-1 keeps the CRC of the plain data; AE-2 leaves it 0 and relies on the code alone.
  static constexpr std::uint16_t kVersionCrcKept = 1;
  static constexpr std::uint16_t kVersionCrcUnused = 2;

  std::uint16_t version = 0;
  // 1, 2 or 3: AES-128, AES-192 or AES-256.
  std::uint8_t strength = 0;
  // The compression method of the plain data.
  std::uint16_t method = 0;

  // None unless the block is 7 bytes or more, with vendor "AE", version 1 or 2 and strength 1 to 3.
  [[nodiscard]] static std::optional<WinzipAesExtra> parse(std::span<const std::uint8_t> block);

  [[nodiscard]] bool crc_used() const noexcept { return version == kVersionCrcKept; }
};

// Whether `password` made the authentication code of an entry whose raw data (salt, password
// verifier, ciphertext, 10-byte code) lies at `data_start` and is `data_length` bytes long:
// the key is derived as the format says (PBKDF2-HMAC-SHA1, 1000 rounds) and HMAC-SHA1 of the
// ciphertext is compared with the code. Data too short to hold salt, verifier and code answers
// false. Reads through `stream`, moving its position; fails with the stream's I/O error, or
// UnexpectedEof when the data ends early. Blocks.
[[nodiscard]] std::expected<bool, domain::vfs::IoError> winzip_aes_code_matches(
    domain::vfs::RandomAccessReader& stream, std::uint64_t data_start, std::uint64_t data_length,
    std::uint8_t strength, std::string_view password);

}  // namespace tolvane::infrastructure::vfs::internal
