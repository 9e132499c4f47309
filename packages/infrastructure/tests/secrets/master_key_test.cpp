/*
 * Checks the choice between a stored key, a new random key and the key derived from the machine
 * id, using a store held in memory. The test sets what the fake store answers, calls the
 * load-or-create step, then looks at the key returned, the keys handed to the store and the
 * captured log. A key that was stored or loaded is returned as it is; when reading or writing
 * fails, the derived key takes its place with a warning.
 */
#include "infrastructure/secrets/master_key.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/text/base64.hpp"
#include "platform/logging/log_capture.hpp"
#include "platform/machine/machine_id.hpp"

namespace tolvane::infrastructure::secrets {
namespace {

using platform::logging::LogCapture;
using ::testing::HasSubstr;

constexpr std::string_view kTarget = "tolvane_infrastructure::secrets::master_key";

// Answers load() with whatever the test put in `loaded`, which has three cases: an error, a
// success without a key, and a success with bytes of some length.
class FakeStore final : public MasterKeyStore {
 public:
  std::expected<std::optional<std::vector<std::uint8_t>>, std::string> loaded;
  std::optional<std::string> store_error;
  std::vector<std::vector<std::uint8_t>> stored;
  int loads = 0;

  std::expected<std::optional<std::vector<std::uint8_t>>, std::string> load() override {
    ++loads;
    return loaded;
  }
  std::expected<void, std::string> store(std::span<const std::uint8_t> key) override {
    // Recorded before the error is returned, so a test can still inspect a key that the store
    // refused.
    stored.emplace_back(key.begin(), key.end());
    if (store_error) return std::unexpected(*store_error);
    return {};
  }
};

// The derivation gives the same key on each call, so a test can tell a fallback from a random key
// by comparing.
MasterKey machine_key() {
  return machine_derived_master_key().value();
}

std::string hex(std::span<const std::uint8_t> bytes) {
  std::string out;
  // Two digits per byte with a leading zero, so 0x0a gives "0a" and a 32-byte key gives 64 digits.
  for (auto b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

// No line of the capture may carry the key in any of the forms it is handled in.
void expect_not_logged(const LogCapture& capture, std::span<const std::uint8_t> key) {
  for (const auto& line : capture.lines()) {
    EXPECT_THAT(line, ::testing::Not(HasSubstr(platform::text::base64_encode(key)))) << line;
    EXPECT_THAT(line, ::testing::Not(HasSubstr(hex(key)))) << line;
  }
}

TEST(MasterKey, DerivedKeyIsBlake2sOfTheMachineIdAndLabel) {
  // Reference value from Python's hashlib.blake2s over the id followed by the label.
  auto key = derive_master_key("3de1a7f9978077108861aa418e665a5a");
  ASSERT_TRUE(key);
  EXPECT_EQ(hex(*key), "8d09bb909812cc31ce8791ea17a87b19bcdc89811c5becf3b6092d45df290c6c");
  // The form without arguments has to be the same derivation, applied to this machine's id.
  EXPECT_EQ(machine_key(), derive_master_key(platform::machine::machine_id().value()).value());
}

TEST(MasterKey, AStoredKeyOf32BytesIsUsedAsItIs) {
  LogCapture capture;
  FakeStore store;
  store.loaded = std::optional(std::vector<std::uint8_t>(32, 0x5a));
  auto key = load_or_create_master_key(store);
  ASSERT_TRUE(key);
  EXPECT_EQ(std::vector(key->begin(), key->end()), std::vector<std::uint8_t>(32, 0x5a));
  EXPECT_TRUE(store.stored.empty());
  EXPECT_TRUE(capture.lines().empty());
}

TEST(MasterKey, NoStoredKeyGeneratesAndStoresOne) {
  LogCapture capture;
  FakeStore store;
  // A success without a key, as opposed to an error; this is the case in which a new key may be
  // written.
  store.loaded = std::optional<std::vector<std::uint8_t>>();
  auto key = load_or_create_master_key(store);
  ASSERT_TRUE(key);
  ASSERT_EQ(store.stored.size(), 1u);
  // The returned key must be the stored one, or data sealed now could not be opened after a
  // restart.
  EXPECT_EQ(store.stored[0], std::vector(key->begin(), key->end()));
  EXPECT_NE(*key, machine_key());
  EXPECT_NE(*key, MasterKey{});
  EXPECT_TRUE(capture.lines().empty());

  FakeStore other;
  other.loaded = std::optional<std::vector<std::uint8_t>>();
  EXPECT_NE(load_or_create_master_key(other).value(), *key) << "keys are random";
}

TEST(MasterKey, AStoredKeyOfAnotherLengthIsReplaced) {
  // Length 0 is an entry that exists but is empty, so it is replaced with a warning, unlike an
  // absent one. 31 and 33 are the nearest misses on either side of 32.
  for (std::size_t length : {0, 16, 31, 33}) {
    LogCapture capture;
    FakeStore store;
    store.loaded = std::optional(std::vector<std::uint8_t>(length, 1));
    auto key = load_or_create_master_key(store);
    ASSERT_TRUE(key);
    ASSERT_EQ(store.stored.size(), 1u);
    EXPECT_EQ(store.stored[0], std::vector(key->begin(), key->end()));
    EXPECT_TRUE(capture.contains(fmt::format(
        "WARN {}: stored master key has invalid length ({} bytes); regenerating", kTarget, length)))
        << length;
    expect_not_logged(capture, *key);
  }
}

TEST(MasterKey, AStoreThatCannotBeReadFallsBackWithoutWriting) {
  LogCapture capture;
  FakeStore store;
  store.loaded = std::unexpected(
      std::string("stored master key is not valid base64: invalid character at offset 3"));
  auto key = load_or_create_master_key(store);
  ASSERT_TRUE(key);
  EXPECT_EQ(*key, machine_key());
  // A store that cannot be read may still hold a good key, and a write here would destroy it.
  EXPECT_TRUE(store.stored.empty());
  EXPECT_TRUE(capture.contains(
      "WARN tolvane_infrastructure::secrets::master_key: keychain unavailable (stored master key "
      "is not valid base64: invalid character at offset 3); falling back to machine-derived "
      "master key"));
  expect_not_logged(capture, *key);
}

TEST(MasterKey, AKeyThatCannotBeStoredIsDroppedForTheDerivedOne) {
  LogCapture capture;
  FakeStore store;
  store.loaded = std::optional<std::vector<std::uint8_t>>();
  store.store_error = "keychain write failed: the keyring is locked";
  auto key = load_or_create_master_key(store);
  ASSERT_TRUE(key);
  // The random key exists only in memory at this point. Data sealed under it would be lost at the
  // next start, whereas the derived key can be computed again.
  EXPECT_EQ(*key, machine_key());
  ASSERT_EQ(store.stored.size(), 1u);
  EXPECT_TRUE(capture.contains(
      "WARN tolvane_infrastructure::secrets::master_key: failed to persist master key (keychain "
      "write failed: the keyring is locked); falling back to machine-derived master key"));
  // Two keys were handled here, the refused one and the derived one, and neither may show up in
  // the log.
  expect_not_logged(capture, store.stored[0]);
  expect_not_logged(capture, *key);
}

}  // namespace
}  // namespace tolvane::infrastructure::secrets
