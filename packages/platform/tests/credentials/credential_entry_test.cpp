/*
 * Checks the credential store in a session with no message bus, where secrets end up in files
 * under the data folder. The fixture points HOME and the XDG variables into a temporary folder, so
 * each test begins with an empty store and can work out the path an entry must use. Tests open an
 * entry first, then read or write through it. Opening reports bad names and missing storage, while
 * reading tells an absent secret, a success holding nothing, from one that cannot be read.
 */
#include "platform/credentials/credential_entry.hpp"

#include <sys/stat.h>

#include <fstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/testing/scoped_env.hpp"
#include "platform/testing/temp_dir.hpp"

namespace tolvane::platform::credentials {
namespace {

using ::testing::HasSubstr;
using testing::ScopedEnv;
using testing::TempDir;

// The mask drops the file type and keeps the permission, setuid, setgid and sticky bits. A failed
// stat marks the test failed but does not stop it, and the zeroed struct then gives mode 0.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// A session with no bus at all: the credential store is the file alone.
class NoKeyringSession : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("HOME", home_.path().string());
    env_.set("XDG_DATA_HOME", (home_.path() / "data").string());
    env_.set("XDG_RUNTIME_DIR", (home_.path() / "run").string());
    env_.set("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    env_.set("DISPLAY", std::nullopt);
  }
  // The file name puts the account before the "@", although open() takes the service first.
  [[nodiscard]] std::filesystem::path expected_file() const {
    return home_.path() / "data/tolvane/credentials/account-1@service.x";
  }

  ScopedEnv env_;
  TempDir home_;
};

TEST_F(NoKeyringSession, WritesAPrivateFileAndReadsItBack) {
  auto entry = CredentialEntry::open("service.x", "account-1");
  ASSERT_TRUE(entry) << entry.error();
  EXPECT_EQ(entry->backend(), CredentialBackend::File);
  ASSERT_TRUE(entry->file_path());
  EXPECT_EQ(*entry->file_path(), expected_file());

  // Nothing has been written yet: the outer result succeeds and the inner optional is empty.
  auto absent = entry->read();
  ASSERT_TRUE(absent) << absent.error();
  EXPECT_FALSE(*absent);

  ASSERT_TRUE(entry->write("first secret"));
  ASSERT_TRUE(entry->write("second secret"));
  EXPECT_EQ(mode_of(expected_file()), 0600);
  EXPECT_EQ(mode_of(expected_file().parent_path()), 0700);

  // A new handle sees what the old one wrote, and the replacement left no temporary file.
  auto again = CredentialEntry::open("service.x", "account-1");
  ASSERT_TRUE(again);
  auto secret = again->read();
  ASSERT_TRUE(secret && *secret);
  EXPECT_EQ(**secret, "second secret");
  std::size_t files = 0;
  for (const auto& item : std::filesystem::directory_iterator(expected_file().parent_path())) {
    (void)item;
    ++files;
  }
  EXPECT_EQ(files, 1u);
}

TEST_F(NoKeyringSession, TightensAFolderThatOthersCouldRead) {
  // The folder has to exist before the write, so that the write meets mode 0755 and not a folder
  // it made itself.
  std::filesystem::create_directories(expected_file().parent_path());
  ::chmod(expected_file().parent_path().c_str(), 0755);
  auto entry = CredentialEntry::open("service.x", "account-1");
  ASSERT_TRUE(entry);
  ASSERT_TRUE(entry->write("s"));
  EXPECT_EQ(mode_of(expected_file().parent_path()), 0700);
}

TEST_F(NoKeyringSession, RefusesNamesThatAreNotPlain) {
  // Each name is tried as account and as service. An "@" inside a name would make files ambiguous:
  // account "a@b" with service "c" and account "a" with service "b@c" would both give "a@b@c".
  for (const char* name : {"", ".hidden", "a/b", "..", "a@b", "a b"}) {
    EXPECT_FALSE(CredentialEntry::open("service", name)) << name;
    EXPECT_FALSE(CredentialEntry::open(name, "account")) << name;
  }
}

TEST_F(NoKeyringSession, UnreadableEntriesAreErrorsNotAbsent) {
  std::filesystem::create_directories(expected_file());  // a folder where the file should be
  auto entry = CredentialEntry::open("service.x", "account-1");
  ASSERT_TRUE(entry);
  auto secret = entry->read();
  ASSERT_FALSE(secret);
  EXPECT_THAT(secret.error(), HasSubstr("not a regular file"));

  std::filesystem::remove(expected_file());
  // The same handle is used again, so the kind of file has to be checked at each read and not just
  // when the entry is opened.
  std::filesystem::create_symlink(home_.path() / "elsewhere", expected_file());
  { std::ofstream(home_.path() / "elsewhere") << "planted"; }
  EXPECT_FALSE(entry->read()) << "a symbolic link must not be followed";
}

TEST_F(NoKeyringSession, NoFolderAndNoKeyringCannotOpen) {
  // Both variables must go, since HOME alone still yields a default data folder.
  env_.set("HOME", std::nullopt);
  env_.set("XDG_DATA_HOME", std::nullopt);
  auto entry = CredentialEntry::open("service", "account");
  ASSERT_FALSE(entry);
  EXPECT_THAT(entry.error(), HasSubstr("no keyring"));
}

TEST_F(NoKeyringSession, AnUnreachableBusIsAnErrorNotAFallbackToTheFile) {
  // The address names a socket that does not exist, while the data folder stays usable, so opening
  // could succeed only by falling back to the file.
  env_.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home_.path() / "no-bus").string());
  auto entry = CredentialEntry::open("service", "account");
  ASSERT_FALSE(entry);
  EXPECT_THAT(entry.error(), HasSubstr("cannot connect to the session bus"));
}

}  // namespace
}  // namespace tolvane::platform::credentials
