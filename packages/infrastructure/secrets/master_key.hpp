#pragma once

// The 32-byte master key under which saved passwords are sealed, and where it comes from: the
// user's credential store, a new random key written there, or, when the store fails, a key
// derived from the machine id. Warnings carry error texts and lengths, never key material.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "infrastructure/secrets/aes_gcm_cipher.hpp"

namespace tolvane::infrastructure::secrets {

using MasterKey = std::array<std::uint8_t, kMasterKeySize>;

// Where the master key is kept between runs. Blocking; any thread.
class MasterKeyStore {
 public:
  virtual ~MasterKeyStore() = default;
  // The stored bytes, whatever their length, or nothing when no key is stored.
  [[nodiscard]] virtual std::expected<std::optional<std::vector<std::uint8_t>>, std::string>
  load() = 0;
  // Creates the entry or replaces its key.
  virtual std::expected<void, std::string> store(std::span<const std::uint8_t> key) = 0;
};

// The stored key, a new one when none is stored or the stored one is not 32 bytes long, or the
// machine-derived key when the store cannot be read. Blocking.
[[nodiscard]] std::expected<MasterKey, std::string> load_or_create_master_key(
    MasterKeyStore& store);

// A new random key, stored; the machine-derived key when it cannot be stored. Fails with
// "failed to generate random master key" when the random source fails.
[[nodiscard]] std::expected<MasterKey, std::string> generate_master_key(MasterKeyStore& store);

// BLAKE2s-256 of the machine id followed by a fixed label; never stored. Fails with
// "failed to get machine uid: {}" when no machine id can be read.
[[nodiscard]] std::expected<MasterKey, std::string> machine_derived_master_key();

// The derivation alone: BLAKE2s-256 (unkeyed) of `machine_id` immediately followed by the label.
[[nodiscard]] std::expected<MasterKey, std::string> derive_master_key(std::string_view machine_id);

}  // namespace tolvane::infrastructure::secrets
