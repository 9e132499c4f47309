// The password service against real encrypted archives (ZipCrypto and AES, made by 7z in the
// fixture generator) read through the real ZIP provider, with a real library database.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "core/services/password_service.hpp"
#include "core/testing/scripted_prompt_handler.hpp"
#include "infrastructure/secrets/aes_gcm_cipher.hpp"
#include "infrastructure/vfs/init.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/testing/temp_dir.hpp"

namespace tolvane::core::services {
namespace {

using domain::entities::Comic;
using domain::entities::Source;
using persistence::repositories::ComicRepository;
using persistence::repositories::SourceRepository;
using persistence::repositories::SqliteArchivePasswordRepository;

// The password that opens both fixture archives, as the saving test below shows.
constexpr const char* kSecret = "tolvane-secret";

// The parameter is the fixture's file name, so each test runs once for every kind of encryption.
// Set-up builds the whole chain: a copied archive, its row in a new database, the ZIP provider and
// the service between them.
class PasswordServiceArchiveTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    auto runtime = platform::runtime::Runtime::create({.worker_threads = 2});
    ASSERT_TRUE(runtime.has_value());
    runtime_ = std::move(*runtime);
    // The copy gets the same name whatever the parameter, so the comic's path and the password key
    // do not depend on the encryption.
    std::filesystem::copy_file(std::filesystem::path(TOLVANE_ZIP_FIXTURES_DIR) / GetParam(),
                               dir_.path() / "locked.cbz");
    auto db = persistence::database::Database::open((dir_.path() / "library.db").string());
    ASSERT_TRUE(db.has_value());
    db_ = std::make_unique<persistence::database::Database>(std::move(*db));
    // A fixed 32-byte key, the length of an AES-256 key. Both repositories share this cipher, so
    // what is written under it can be read again in the test.
    auto cipher = std::make_shared<infrastructure::secrets::AesGcmCipher>(
        infrastructure::secrets::AesGcmCipher::create(std::vector<std::uint8_t>(32, 3)).value());
    passwords_ = std::make_shared<SqliteArchivePasswordRepository>(*db_, cipher);
    ComicRepository comics(*db_);
    SourceRepository sources(*db_, cipher);
    const Source library = Source::create("Library", dir_.path().string());
    ASSERT_TRUE(sources.add(library).has_value());
    comic_ = Comic::create(library.id, "locked.cbz", "Locked");
    ASSERT_TRUE(comics.insert_many({comic_}).has_value());
    infrastructure::vfs::init_vfs(*registry_);
    service_ = std::make_shared<PasswordService>(passwords_, comics, sources, *registry_);
    // The two need each other: the service is built over the registry, and only then can the
    // registry be told to ask it for passwords. Without this step, reading an archive would have
    // no way to reach the stored ones.
    registry_->set_password_resolver(service_);
  }
  void TearDown() override { runtime_->shutdown(); }

  // Two results are nested here. A failure of the runtime itself is thrown and fails the test,
  // while the task's own result, which may be an expected holding an error, is returned for the
  // test to check.
  template <class T>
  T run(platform::runtime::Task<T> task) {
    auto result = runtime_->block_on(std::move(task));
    if (!result) throw std::runtime_error(result.error().message);
    return std::move(*result);
  }

  // The order matters, as members are destroyed in reverse: the repository and service go before
  // the database they work on, and the folder object goes last.
  platform::testing::TempDir dir_;
  std::shared_ptr<platform::runtime::Runtime> runtime_;
  std::unique_ptr<persistence::database::Database> db_;
  std::shared_ptr<SqliteArchivePasswordRepository> passwords_;
  std::shared_ptr<domain::vfs::VfsRegistry> registry_ =
      std::make_shared<domain::vfs::VfsRegistry>();
  std::shared_ptr<PasswordService> service_;
  Comic comic_;
};

TEST_P(PasswordServiceArchiveTest, WrongThenCancelKeepsItLocked) {
  // True means that a password is still needed. The same call after the failed attempt must give
  // the same answer.
  EXPECT_TRUE(run(service_->ensure_unlocked(comic_)));
  // Scripts two prompts: a wrong password with saving asked for, then nullopt for a cancel.
  auto handler =
      std::make_shared<testing::ScriptedPromptHandler>(std::vector<std::optional<PasswordAnswer>>{
          PasswordAnswer{"not-the-password", true}, std::nullopt});
  service_->register_prompt_handler("reader", handler);
  const auto result = run(service_->unlock_interactive(comic_, "reader"));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), kWrongPasswordText);
  ASSERT_EQ(handler->asked().size(), 2U);
  // The second prompt carries the reason the first answer was refused, and cancelling it ends the
  // attempt with that same text.
  EXPECT_EQ(handler->asked()[1].error, std::string(kWrongPasswordText));
  EXPECT_TRUE(run(service_->ensure_unlocked(comic_)));
  // Asking to save is not enough: a password that did not open the archive must not be stored.
  EXPECT_TRUE(passwords_->list().value().empty());
}

TEST_P(PasswordServiceArchiveTest, CorrectAndSavedUnlocksForGood) {
  auto handler = std::make_shared<testing::ScriptedPromptHandler>(
      std::vector<std::optional<PasswordAnswer>>{PasswordAnswer{kSecret, true}});
  service_->register_prompt_handler("library", handler);
  // Comparing with true checks both that there was no error and that the comic was unlocked.
  EXPECT_EQ(run(service_->unlock_interactive(comic_, "library")), true);
  const auto saved = passwords_->list().value();
  ASSERT_EQ(saved.size(), 1U);
  EXPECT_EQ(saved[0].label, "Locked");
  // The unlock that saved the password already counts as one use.
  EXPECT_EQ(saved[0].use_count, 1);
  EXPECT_FALSE(run(service_->ensure_unlocked(comic_)));
  // Passwords are looked up by "local:" followed by the archive's full path, not by the comic's
  // id.
  const std::string key = "local:" + (dir_.path() / "locked.cbz").string();
  // Fatal because front on an empty list is undefined.
  ASSERT_FALSE(service_->candidate_passwords(key).empty());
  EXPECT_EQ(service_->candidate_passwords(key).front(), kSecret);
}

// Two archives and two tests make four runs.
INSTANTIATE_TEST_SUITE_P(Encryptions, PasswordServiceArchiveTest,
                         ::testing::Values("zipcrypto-7z.zip", "aes256-7z.zip"));

}  // namespace
}  // namespace tolvane::core::services
