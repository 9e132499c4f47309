#pragma once

// Test support: a real library database file, a fixed-key cipher for its repositories, and the
// bytes of a text or a file.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "infrastructure/secrets/aes_gcm_cipher.hpp"
#include "persistence/database/database.hpp"
#include "platform/testing/files.hpp"

namespace tolvane::core::testing {

// The library database at `path`, created and migrated; throws when it cannot be opened.
inline persistence::database::Database open_database(const std::filesystem::path& path) {
  auto db = persistence::database::Database::open(path.string());
  if (!db) throw std::runtime_error(db.error());
  return std::move(*db);
}

// A cipher under a fixed key, so that tests need no key store.
inline std::shared_ptr<infrastructure::secrets::AesGcmCipher> test_cipher() {
  const std::vector<std::uint8_t> key(32, 7);
  auto cipher = infrastructure::secrets::AesGcmCipher::create(key);
  if (!cipher) throw std::runtime_error(cipher.error());
  return std::make_shared<infrastructure::secrets::AesGcmCipher>(std::move(*cipher));
}

inline std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

using platform::testing::file_bytes;

}  // namespace tolvane::core::testing
