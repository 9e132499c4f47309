/*
 * Runs the real keychain-backed store against a temporary home and compares what it answers with
 * the raw key file on disk. A test either lets the code create the file or plants a damaged one
 * first. The load-or-create step works on top of the store: an absent or wrongly sized key leads
 * to a new one being written, while an entry that cannot be decoded leads to the machine-derived
 * key and leaves the file alone. The last test goes through the lazy cipher, to cover threads and
 * a restart.
 */
#include "infrastructure/secrets/keychain_master_key_store.hpp"

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/text/base64.hpp"
#include "infrastructure/secrets/build_password_cipher.hpp"
#include "infrastructure/secrets/lazy_password_cipher.hpp"
#include "platform/logging/log_capture.hpp"
#include "platform/testing/scoped_env.hpp"
#include "platform/testing/temp_dir.hpp"

namespace tolvane::infrastructure::secrets {
namespace {

using platform::logging::LogCapture;
using ::testing::HasSubstr;

// The real store in a session without a keyring: the key lives in a private file.
class KeychainFileStore : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("HOME", home_.path().string());
    env_.set("XDG_DATA_HOME", (home_.path() / "data").string());
    // A D-Bus client without a bus address may still try a socket in the runtime folder, so this
    // has to point into the temporary home too.
    env_.set("XDG_RUNTIME_DIR", (home_.path() / "run").string());
    env_.set("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    env_.set("DISPLAY", std::nullopt);
  }
  [[nodiscard]] std::filesystem::path key_file() const {
    // The "data" part is XDG_DATA_HOME as SetUp sets it, and the file name is the account and the
    // service joined by "@".
    return home_.path() / "data/tolvane/credentials/qihmszp-lpfgrldt-kzqmlb-qgs@tolvane";
  }
  [[nodiscard]] std::string key_file_text() const {
    std::ifstream in(key_file(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  void write_key_file(std::string_view text) const {
    // The stream does not create folders, so without this the planted text would be lost without
    // an error.
    std::filesystem::create_directories(key_file().parent_path());
    std::ofstream(key_file(), std::ios::binary) << text;
  }

  platform::testing::ScopedEnv env_;
  platform::testing::TempDir home_;
};

TEST_F(KeychainFileStore, StoresTheKeyAsBase64InAFileOnlyTheUserCanRead) {
  KeychainMasterKeyStore store;
  auto absent = store.load();
  ASSERT_TRUE(absent) << absent.error();
  // Absent is a success that holds nothing. It must stay distinct from an error, because only
  // absence may lead to a new key.
  EXPECT_FALSE(*absent);

  auto key = load_or_create_master_key(store);
  ASSERT_TRUE(key) << key.error();
  const std::string text = key_file_text();
  // 32 bytes make ten groups of three and two bytes left over: 40 + 4 = 44 characters, so there is
  // no room for a trailing newline.
  EXPECT_EQ(text.size(), 44u);
  EXPECT_EQ(platform::text::base64_decode(text).value(), std::vector(key->begin(), key->end()));
  struct stat st {};
  ASSERT_EQ(::stat(key_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600);
  ASSERT_EQ(::stat(key_file().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700);

  EXPECT_EQ(load_or_create_master_key(store).value(), *key);
}

TEST_F(KeychainFileStore, ASixteenByteSecretIsRegenerated) {
  LogCapture capture;
  // This decodes without error, so it is the length check that rejects it. Its text is 24
  // characters long, so the 44 expected below shows that the file was rewritten.
  write_key_file(platform::text::base64_encode(std::vector<std::uint8_t>(16, 0xab)));
  KeychainMasterKeyStore store;
  auto key = load_or_create_master_key(store);
  ASSERT_TRUE(key);
  EXPECT_TRUE(capture.contains("stored master key has invalid length (16 bytes); regenerating"));
  EXPECT_EQ(key_file_text().size(), 44u);
  EXPECT_EQ(platform::text::base64_decode(key_file_text()).value(),
            std::vector(key->begin(), key->end()));
}

TEST_F(KeychainFileStore, ASecretThatIsNotBase64FallsBackAndWritesNothing) {
  LogCapture capture;
  // 11 characters leave a remainder of 3 when divided by 4, and that is what the error reports.
  write_key_file("not base64!");
  KeychainMasterKeyStore store;
  auto loaded = store.load();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(),
            "stored master key is not valid base64: invalid length 11: not a multiple of 4");
  auto key = load_or_create_master_key(store);
  ASSERT_TRUE(key);
  EXPECT_EQ(*key, machine_derived_master_key().value());
  // The fallback key is not saved over the entry, so whatever the entry held is still there.
  EXPECT_EQ(key_file_text(), "not base64!");
  EXPECT_TRUE(capture.contains(
      "keychain unavailable (stored master key is not valid base64: invalid length 11: not a "
      "multiple of 4); falling back to machine-derived master key"));
}

TEST_F(KeychainFileStore, AnUnreadableEntryIsAReadErrorNotAbsent) {
  // A folder in place of the key file exists but cannot be read as a file, and this holds for root
  // too, whom permission bits would not stop.
  std::filesystem::create_directories(key_file());
  KeychainMasterKeyStore store;
  auto loaded = store.load();
  ASSERT_FALSE(loaded);
  EXPECT_THAT(loaded.error(), HasSubstr("keychain read failed: "));
  EXPECT_FALSE(store.store(std::vector<std::uint8_t>(32, 1)));
}

TEST_F(KeychainFileStore, NoFolderIsAnOpenError) {
  env_.set("HOME", std::nullopt);
  // Both variables have to go, since the data folder can be derived from either one.
  env_.set("XDG_DATA_HOME", std::nullopt);
  KeychainMasterKeyStore store;
  auto loaded = store.load();
  ASSERT_FALSE(loaded);
  EXPECT_THAT(loaded.error(), HasSubstr("failed to open keychain entry: "));
}

TEST_F(KeychainFileStore, ConcurrentFirstUsesMakeOneKeyThatSurvivesARestart) {
  LogCapture capture;
  // Sized up front so that each thread writes its own element and the vector never reallocates
  // under them.
  std::vector<std::vector<std::uint8_t>> sealed(2);
  {
    auto lazy = std::make_shared<LazyPasswordCipher>(build_password_cipher);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < sealed.size(); ++i) {
      threads.emplace_back(
          [&, i] { sealed[i] = lazy->encrypt("pw-" + std::to_string(i)).value(); });
    }
    for (auto& t : threads) t.join();
  }
  const std::string key_text = key_file_text();
  ASSERT_EQ(key_text.size(), 44u);

  // A new process: a new lazy cipher that loads the stored key.
  LazyPasswordCipher restarted(build_password_cipher);
  // The file holds one key. Had the threads built two, one of these texts would not open.
  EXPECT_EQ(restarted.decrypt(sealed[0]).value_or(""), "pw-0");
  EXPECT_EQ(restarted.decrypt(sealed[1]).value_or(""), "pw-1");
  EXPECT_EQ(key_file_text(), key_text);
  for (const auto& line : capture.lines()) {
    EXPECT_THAT(line, ::testing::Not(HasSubstr(key_text))) << line;
    EXPECT_THAT(line, ::testing::Not(HasSubstr("pw-"))) << line;
  }
}

}  // namespace
}  // namespace tolvane::infrastructure::secrets
