// Runs only under scripts/test-secret-service, which gives it a throwaway home: first without a
// session bus (SecretServiceBefore), then inside a private D-Bus session with an unlocked
// gnome-keyring-daemon (SecretServiceSession). The tests of each phase run in order.

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include "platform/text/base64.hpp"
#include "infrastructure/secrets/build_password_cipher.hpp"
#include "infrastructure/secrets/keychain_master_key_store.hpp"
#include "infrastructure/secrets/lazy_password_cipher.hpp"
#include "platform/credentials/credential_entry.hpp"
#include "platform/folders/known_folders.hpp"
#include "platform/logging/log_capture.hpp"

namespace tolvane::infrastructure::secrets {
namespace {

using platform::credentials::CredentialBackend;
using platform::credentials::CredentialEntry;
using platform::logging::LogCapture;
using ::testing::HasSubstr;

// Folder through which the first phase hands files to the second. An unset variable throws, which
// fails the calling test before it reads or writes anything there.
std::filesystem::path state_dir() {
  const char* dir = std::getenv("TOLVANE_SESSION_STATE");
  if (dir == nullptr) throw std::runtime_error("run through scripts/test-secret-service");
  return dir;
}

// The same account@service name as in the file backend, below the data folder of the environment
// the script sets up.
std::filesystem::path key_file() {
  return *platform::folders::local_app_data() /
         "tolvane/credentials/qihmszp-lpfgrldt-kzqmlb-qgs@tolvane";
}

void save(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> load(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

const SecretSchema& schema() {
  static const SecretSchema s = [] {
    // Zeroed first, because libsecret takes the first attribute without a name as the end of the
    // list.
    SecretSchema v{};
    v.name = "org.tolvane.Credential";
    // Matching goes by service and username alone, so an item is found even if it was stored under
    // another schema name.
    v.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    v.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    v.attributes[1] = {"username", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return v;
  }();
  return s;
}

// What the keyring itself holds for an account of service "tolvane", read around our code.
std::optional<std::string> keyring_secret(const char* account) {
  GError* error = nullptr;
  // The attribute pairs are variable arguments, and the closing nullptr ends them.
  gchar* secret = secret_password_lookup_sync(&schema(), nullptr, &error, "service", "tolvane",
                                              "username", account, nullptr);
  if (error) {
    // Marks the test as failed and carries on, so a lookup error cannot pass for "no such secret"
    // even though the function then returns nothing.
    ADD_FAILURE() << error->message;
    g_error_free(error);
  }
  if (secret == nullptr) return std::nullopt;
  std::string text(secret);
  // The text has been copied by now. Secrets go back through this call, which also wipes their
  // memory, and not through g_free.
  secret_password_free(secret);
  return text;
}

// Counts the matching items, which shows duplicates that a plain lookup would hide.
int keyring_items(const char* account) {
  GError* error = nullptr;
  GHashTable* attributes =
      secret_attributes_build(&schema(), "service", "tolvane", "username", account, nullptr);
  // Without SECRET_SEARCH_ALL the search returns at most one match, and a second item would go
  // unnoticed.
  GList* items = secret_service_search_sync(nullptr, &schema(), attributes, SECRET_SEARCH_ALL,
                                            nullptr, &error);
  g_hash_table_unref(attributes);
  EXPECT_EQ(error, nullptr);
  const int count = static_cast<int>(g_list_length(items));
  // The caller owns both the list and a reference to each item, so both are released; the count
  // has to be taken before.
  g_list_free_full(items, g_object_unref);
  return count;
}

// Writes an item directly through libsecret; one that already has the same attributes is replaced.
// The assertion returns from this helper only, so a caller runs on after a failure.
void plant(const char* account, const std::string& secret) {
  GError* error = nullptr;
  ASSERT_TRUE(secret_password_store_sync(&schema(), SECRET_COLLECTION_DEFAULT, "planted",
                                         secret.c_str(), nullptr, &error, "service", "tolvane",
                                         "username", account, nullptr))
      << (error ? error->message : "");
}

// --- Phase 1: no session bus.

TEST(SecretServiceBefore, KeyGoesToTheFileWithoutAKeyring) {
  auto entry = CredentialEntry::open("tolvane", "qihmszp-lpfgrldt-kzqmlb-qgs");
  ASSERT_TRUE(entry) << entry.error();
  // Makes sure that the cipher below really works with the file backend.
  EXPECT_EQ(entry->backend(), CredentialBackend::File);
  LazyPasswordCipher cipher(build_password_cipher);
  auto sealed = cipher.encrypt("sealed before the keyring ran");
  ASSERT_TRUE(sealed) << sealed.error();
  // Opened again in phase 2 by TheFileKeyIsKeptOnceAKeyringRuns, which needs the key file left in
  // place as well.
  save(state_dir() / "before.bin", *sealed);
  EXPECT_EQ(load(key_file()).size(), 44u);
}

// --- Phase 2: a private session bus with an unlocked gnome-keyring-daemon.

TEST(SecretServiceSession, TheOfferedKeyringIsUsed) {
  // The same call as in phase 1; only the session around it differs, and the backend follows from
  // that.
  auto entry = CredentialEntry::open("tolvane", "qihmszp-lpfgrldt-kzqmlb-qgs");
  ASSERT_TRUE(entry) << entry.error();
  EXPECT_EQ(entry->backend(), CredentialBackend::SecretService);
}

TEST(SecretServiceSession, TheFileKeyIsKeptOnceAKeyringRuns) {
  // With nothing in the keyring, the decrypt below can only succeed with the key from the file.
  EXPECT_EQ(keyring_secret("qihmszp-lpfgrldt-kzqmlb-qgs"), std::nullopt);
  LazyPasswordCipher cipher(build_password_cipher);
  EXPECT_EQ(cipher.decrypt(load(state_dir() / "before.bin")).value_or("<failed>"),
            "sealed before the keyring ran");
  EXPECT_EQ(keyring_secret("qihmszp-lpfgrldt-kzqmlb-qgs"), std::nullopt)
      << "a key that was found is not written again";
}

TEST(SecretServiceSession, ANewKeyIsStoredInTheKeyringAndNotInTheFile) {
  LogCapture capture;
  // Takes away the phase 1 key. Neither place holds one now, so the next build has to create it;
  // the test before this one still needed the file.
  std::filesystem::remove(key_file());
  std::vector<std::uint8_t> sealed;
  {
    LazyPasswordCipher cipher(build_password_cipher);
    sealed = cipher.encrypt("sealed under the keyring's key").value();
  }
  EXPECT_FALSE(std::filesystem::exists(key_file()));
  const auto text = keyring_secret("qihmszp-lpfgrldt-kzqmlb-qgs");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->size(), 44u);
  EXPECT_EQ(keyring_items("qihmszp-lpfgrldt-kzqmlb-qgs"), 1);

  // The file is gone, so this second cipher can only have its key from the keyring.
  LazyPasswordCipher restarted(build_password_cipher);
  EXPECT_EQ(restarted.decrypt(sealed).value_or("<failed>"), "sealed under the keyring's key");
  for (const auto& line : capture.lines()) EXPECT_THAT(line, ::testing::Not(HasSubstr(*text)));
}

TEST(SecretServiceSession, AShortKeyInTheKeyringIsReplacedInPlace) {
  LogCapture capture;
  const std::string short_key = platform::text::base64_encode(std::vector<std::uint8_t>(16, 7));
  // Takes the place of the 32-byte key left by the test before, since the attributes are the same.
  plant("qihmszp-lpfgrldt-kzqmlb-qgs", short_key);
  KeychainMasterKeyStore store;
  auto key = load_or_create_master_key(store);
  ASSERT_TRUE(key);
  EXPECT_TRUE(capture.contains("stored master key has invalid length (16 bytes); regenerating"));
  const auto text = keyring_secret("qihmszp-lpfgrldt-kzqmlb-qgs");
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, platform::text::base64_encode(*key));
  // Were the new key added beside the short one, a later lookup could return either.
  EXPECT_EQ(keyring_items("qihmszp-lpfgrldt-kzqmlb-qgs"), 1);
}

// Nothing unlocks the keyring again, so this has to stay the last test of the phase.
TEST(SecretServiceSession, ALockedKeyringIsAnErrorNeverAbsent) {
  GError* error = nullptr;
  SecretService* service =
      secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
  ASSERT_NE(service, nullptr) << (error ? error->message : "");
  GList* collections = secret_service_get_collections(service);
  ASSERT_NE(collections, nullptr);
  // Returns how many collections were locked, so less than 1 means that the test would run against
  // an open keyring.
  ASSERT_GE(secret_service_lock_sync(service, collections, nullptr, nullptr, &error), 1)
      << (error ? error->message : "");
  g_list_free_full(collections, g_object_unref);
  g_object_unref(service);

  LogCapture capture;
  KeychainMasterKeyStore store;
  auto loaded = store.load();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), "keychain read failed: the keyring is locked");

  // An entry the keyring never held is not "absent" either while it is locked.
  auto other = CredentialEntry::open("tolvane", "never-stored");
  ASSERT_TRUE(other) << other.error();
  auto read = other->read();
  // Opening succeeds and the lock shows up only on access. If the read said "absent", a caller
  // would create a new key beside one that is merely locked.
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "the keyring is locked");
  EXPECT_FALSE(other->write("x"));

  auto key = load_or_create_master_key(store);
  ASSERT_TRUE(key);
  EXPECT_EQ(*key, machine_derived_master_key().value());
  EXPECT_TRUE(capture.contains(
      "keychain unavailable (keychain read failed: the keyring is locked); falling back to "
      "machine-derived master key"));
  // The file was removed two tests earlier, and the fallback must not bring it back by saving a
  // key there.
  EXPECT_FALSE(std::filesystem::exists(key_file()));
}

}  // namespace
}  // namespace tolvane::infrastructure::secrets
