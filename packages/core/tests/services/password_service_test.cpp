// The password service over a real library database and the real ZIP provider, reading real
// encrypted archives (ZipCrypto and AES-256, made by 7z in the fixture generator) copied into a
// temporary library folder. The registry's resolver is a recorder in front of the service, so a
// test sees what the archive reader asked and was told.

#include "core/services/password_service.hpp"

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/testing/scripted_prompt_handler.hpp"
#include "core/testing/test_library.hpp"
#include "infrastructure/secrets/aes_gcm_cipher.hpp"
#include "infrastructure/vfs/init.hpp"
#include "persistence/database/database.hpp"
#include "platform/logging/log_capture.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/testing/temp_dir.hpp"
#include "platform/testing/test_runtime.hpp"

namespace tolvane::core::services {
namespace {

using domain::entities::ArchivePassword;
using domain::entities::Comic;
using domain::entities::Source;
using domain::entities::SourceType;
using domain::vfs::VfsError;
using domain::vfs::VfsErrorCause;
using domain::vfs::VfsErrorKind;
using domain::vfs::VfsFile;
using domain::vfs::VfsRegistry;
using domain::vfs::VfsResult;
using domain::vfs::VfsUri;
using persistence::repositories::ComicRepository;
using persistence::repositories::SourceRepository;
using persistence::repositories::SqliteArchivePasswordRepository;
using platform::runtime::Task;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using testing::open_database;
using testing::ScriptedPromptHandler;
using testing::test_cipher;

// The password of the encrypted fixtures.
constexpr const char* kSecret = "tolvane-secret";
// Later than any use recorded while a test runs, so these saved passwords list first.
constexpr std::int64_t kFuture = 4102444800;  // 2100-01-01

// One encryption's fixtures: the archive, the same archive with page.jpg's local header
// signature zeroed, and the archive stored as inner.cbz in a plain ZIP.
struct Encryption {
  const char* name;
  const char* archive;
  const char* bad_local;
  const char* nested;
};

constexpr Encryption kZipCrypto{"ZipCrypto", "zipcrypto-7z.zip", "zipcrypto-7z-bad-local.zip",
                                "nested-zipcrypto.zip"};
constexpr Encryption kAes256{"Aes256", "aes256-7z.zip", "aes256-7z-bad-local.zip",
                             "nested-aes256.zip"};

void PrintTo(const Encryption& encryption, std::ostream* out) {
  *out << encryption.name;
}

// Stands between the archive reader and the service, recording each question and answer.
class RecordingResolver final : public domain::vfs::ArchivePasswordResolver {
 public:
  struct Asked {
    std::string key;
    std::vector<std::string> candidates;
  };

  explicit RecordingResolver(std::shared_ptr<PasswordService> service)
      : service_(std::move(service)) {}

  [[nodiscard]] std::vector<std::string> candidate_passwords(
      std::string_view archive_key) override {
    std::vector<std::string> candidates = service_->candidate_passwords(archive_key);
    std::lock_guard lock(mutex_);
    asked_.push_back({std::string(archive_key), candidates});
    return candidates;
  }

  void remember_password(std::string_view archive_key, std::string_view password) override {
    service_->remember_password(archive_key, password);
    std::lock_guard lock(mutex_);
    remembered_.emplace_back(archive_key, password);
  }

  [[nodiscard]] std::vector<Asked> asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
  }

  [[nodiscard]] std::vector<std::pair<std::string, std::string>> remembered() const {
    std::lock_guard lock(mutex_);
    return remembered_;
  }

  void clear() {
    std::lock_guard lock(mutex_);
    asked_.clear();
    remembered_.clear();
  }

 private:
  std::shared_ptr<PasswordService> service_;
  mutable std::mutex mutex_;
  std::vector<Asked> asked_;
  std::vector<std::pair<std::string, std::string>> remembered_;
};

ArchivePassword saved_password(std::string label, std::string password,
                               std::optional<std::int64_t> last_used) {
  ArchivePassword entry = ArchivePassword::create(std::move(label), std::move(password));
  if (last_used) entry.last_used_at = domain::entities::from_unix_seconds(*last_used);
  return entry;
}

// A library folder holding, as comics: an encrypted archive (locked.cbz), the same files
// unencrypted (plain.cbz), the damaged copy (broken.cbz), the nested archive (box.zip) and a
// folder of images (pages); stray.cbz, a copy of the encrypted archive, is no comic. A second,
// SMB source with credentials holds remote.cbz, never read.
class PasswordServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { set_up_library(kAes256); }

  void set_up_library(const Encryption& encryption) {
    auto runtime = platform::runtime::Runtime::create({.worker_threads = 2});
    ASSERT_TRUE(runtime.has_value()) << runtime.error();
    runtime_ = std::move(*runtime);

    const std::filesystem::path fixtures(TOLVANE_ZIP_FIXTURES_DIR);
    for (const auto& [fixture, name] :
         {std::pair{encryption.archive, "locked.cbz"}, std::pair{"secret-plain.zip", "plain.cbz"},
          std::pair{encryption.bad_local, "broken.cbz"}, std::pair{encryption.nested, "box.zip"},
          std::pair{encryption.archive, "stray.cbz"}}) {
      std::filesystem::copy_file(fixtures / fixture, dir_ / name);
    }
    std::filesystem::create_directory(dir_ / "pages");
    std::ofstream(dir_ / "pages" / "001.jpg", std::ios::binary) << "\xff\xd8\xff\xe0";

    library_.source_type = SourceType::Local;
    ASSERT_TRUE(sources_.add(library_).has_value());
    nas_.source_type = SourceType::Smb;
    nas_.username = "reader";
    nas_.password = "s3cret/pw";
    ASSERT_TRUE(sources_.add(nas_).has_value());

    locked_ = Comic::create(library_.id, "locked.cbz", "Locked");
    plain_ = Comic::create(library_.id, "plain.cbz", "Plain");
    broken_ = Comic::create(library_.id, "broken.cbz", "Broken");
    folder_ = Comic::create(library_.id, "pages", "Folder");
    nested_ = Comic::create(library_.id, "box.zip", "Box");
    remote_ = Comic::create(nas_.id, "remote.cbz", "Remote");
    ASSERT_TRUE(
        comics_.insert_many({locked_, plain_, broken_, folder_, nested_, remote_}).has_value());

    infrastructure::vfs::init_vfs(*registry_);
    registry_->set_password_resolver(recorder_);
  }

  void TearDown() override { runtime_->shutdown(); }

  template <class T>
  T run(Task<T> task) {
    return platform::testing::block_on_value(*runtime_, std::move(task));
  }

  // A member read through the registry, as the reader reads a page.
  VfsResult<std::vector<std::uint8_t>> read(const std::string& uri) {
    VfsResult<VfsFile> file = run(registry_->open(VfsUri::parse(uri).value()));
    if (!file) return std::unexpected(file.error());
    auto bytes = run(VfsFile::read_all(std::move(*file)));
    if (!bytes) return std::unexpected(VfsError::io(std::move(bytes.error())));
    return std::move(*bytes);
  }

  std::string key_of(const Comic& comic) {
    const auto source = sources_.get_by_id(comic.source_id);
    return comic_container_uri(*source, comic).value().to_string();
  }

  std::string page_of(const Comic& comic) { return "zip:" + key_of(comic) + "!/page.jpg"; }

  void add(const ArchivePassword& entry) { ASSERT_TRUE(passwords_->add(entry).has_value()); }

  std::optional<ArchivePassword> stored(const std::string& id) {
    auto entry = passwords_->get(id);
    return entry ? *entry : std::nullopt;
  }

  std::optional<std::string> link_of(const Comic& comic) {
    return comics_.get_by_id(comic.id)->password_id;
  }

  std::shared_ptr<ScriptedPromptHandler> handler_for(
      std::vector<std::optional<PasswordAnswer>> script, const std::string& context = "reader") {
    auto handler = std::make_shared<ScriptedPromptHandler>(std::move(script));
    service_->register_prompt_handler(context, handler);
    return handler;
  }

  platform::testing::TempDir dir_;
  persistence::database::Database db_ = open_database(dir_ / "library.db");
  std::shared_ptr<const domain::secrets::PasswordCipher> cipher_ = test_cipher();
  std::shared_ptr<SqliteArchivePasswordRepository> passwords_ =
      std::make_shared<SqliteArchivePasswordRepository>(db_, cipher_);
  ComicRepository comics_{db_};
  SourceRepository sources_{db_, cipher_};
  std::shared_ptr<VfsRegistry> registry_ = std::make_shared<VfsRegistry>();
  std::shared_ptr<PasswordService> service_ =
      std::make_shared<PasswordService>(passwords_, comics_, sources_, *registry_);
  std::shared_ptr<RecordingResolver> recorder_ = std::make_shared<RecordingResolver>(service_);
  std::shared_ptr<platform::runtime::Runtime> runtime_;

  Source library_ = Source::create("Library", dir_.path().string() + "/");
  Source nas_ = Source::create("NAS", "smb://nas.local/comics");
  Comic locked_, plain_, broken_, folder_, nested_, remote_;
};

// The cases in which the encryption matters, once for each.
class EncryptedArchiveTest : public PasswordServiceTest,
                             public ::testing::WithParamInterface<Encryption> {
 protected:
  void SetUp() override { set_up_library(GetParam()); }
};

TEST_P(EncryptedArchiveTest, CandidatesAreTypedThenLinkedThenSavedEachOnce) {
  const ArchivePassword second = saved_password("second", "s-2", kFuture + 300);
  const ArchivePassword third = saved_password("third", "s-3", kFuture + 200);
  const ArchivePassword typed = saved_password("typed", kSecret, 100);
  add(second);
  add(third);
  add(typed);
  // Typing the right password keeps it as the archive's typed one (and links the saved copy).
  auto handler = handler_for({PasswordAnswer{kSecret, false}});
  ASSERT_EQ(run(service_->unlock_interactive(locked_, "reader")), true);
  ASSERT_TRUE(comics_.set_password_id(locked_.id, second.id).has_value());
  // Another archive: nothing typed for it, and its comic linked to the third.
  ASSERT_TRUE(comics_.set_password_id(plain_.id, third.id).has_value());
  ASSERT_THAT(passwords_->list().value(),
              ElementsAre(::testing::Field(&ArchivePassword::id, second.id),
                          ::testing::Field(&ArchivePassword::id, third.id),
                          ::testing::Field(&ArchivePassword::id, typed.id)));

  EXPECT_THAT(service_->candidate_passwords(key_of(locked_)), ElementsAre(kSecret, "s-2", "s-3"));
  EXPECT_THAT(service_->candidate_passwords(key_of(plain_)), ElementsAre("s-3", "s-2", kSecret));

  // The same list as the archive reader gets it (for an archive it has no confirmed password
  // of), and the password that opened the page is remembered: its saved copy has the use
  // recorded and becomes the comic's link. Closed first, as the reader closes a comic.
  ASSERT_TRUE(runtime_->block_on(
      (*registry_->get_provider("zip"))->invalidate(*VfsUri::parse(key_of(locked_)))));
  service_->end_opening(key_of(locked_));
  recorder_->clear();
  const std::int64_t uses = stored(typed.id)->use_count;
  ASSERT_TRUE(read(page_of(locked_)).has_value());
  const auto asked = recorder_->asked();
  ASSERT_EQ(asked.size(), 1U);
  EXPECT_EQ(asked[0].key, key_of(locked_));
  EXPECT_THAT(asked[0].candidates, ElementsAre(kSecret, "s-2", "s-3"));
  EXPECT_THAT(recorder_->remembered(), ElementsAre(Pair(key_of(locked_), kSecret)));
  EXPECT_EQ(stored(typed.id)->use_count, uses + 1);
  EXPECT_EQ(link_of(locked_), typed.id);
}

TEST_P(EncryptedArchiveTest, AnArchiveOfNoComicGetsEverySavedPassword) {
  const ArchivePassword first = saved_password("a", "pw-a", kFuture + 20);
  const ArchivePassword right = saved_password("b", kSecret, kFuture + 10);
  add(first);
  add(right);
  const std::string stray = "local:" + (dir_ / "stray.cbz").string();
  ASSERT_EQ(service_->find_comic_for_archive(stray), std::nullopt);

  ASSERT_TRUE(read("zip:" + stray + "!/page.jpg").has_value());
  const auto asked = recorder_->asked();
  ASSERT_EQ(asked.size(), 1U);
  EXPECT_EQ(asked[0].key, stray);
  EXPECT_THAT(asked[0].candidates, ElementsAre("pw-a", kSecret));
  // Remembered without a comic: the use is recorded, nothing is linked.
  EXPECT_THAT(recorder_->remembered(), ElementsAre(Pair(stray, kSecret)));
  EXPECT_EQ(stored(right.id)->use_count, 1);
  EXPECT_EQ(stored(first.id)->use_count, 0);
  for (const Comic& comic : comics_.get_all()) EXPECT_EQ(comic.password_id, std::nullopt);
}

TEST_P(EncryptedArchiveTest, APageOfAnArchiveInAnArchiveLinksTheOuterArchivesComic) {
  const ArchivePassword saved = saved_password("saved", kSecret, std::nullopt);
  add(saved);
  const std::string box = "local:" + (dir_ / "box.zip").string();

  const auto page = read("zip:zip:" + box + "!/inner.cbz!/page.jpg");
  ASSERT_TRUE(page.has_value()) << page.error().to_string();
  EXPECT_EQ(*page, read(page_of(plain_)).value());
  // The reader asks under the inner archive's member URI; the service maps it to box.zip.
  const auto asked = recorder_->asked();
  ASSERT_EQ(asked.size(), 1U);
  EXPECT_EQ(asked[0].key, "zip:" + box + "!/inner.cbz");
  EXPECT_THAT(asked[0].candidates, ElementsAre(kSecret));
  EXPECT_EQ(link_of(nested_), saved.id);
  EXPECT_EQ(stored(saved.id)->use_count, 1);
}

TEST_P(EncryptedArchiveTest, EnsureUnlockedIsTrueOnlyForAnArchiveNoKnownPasswordOpens) {
  EXPECT_TRUE(run(service_->ensure_unlocked(locked_)));
  EXPECT_FALSE(run(service_->ensure_unlocked(plain_)));
  EXPECT_FALSE(run(service_->ensure_unlocked(folder_)));
  // A damaged entry is no locked archive.
  EXPECT_FALSE(run(service_->ensure_unlocked(broken_)));
  const Comic orphan = Comic::create("no-such-source", "locked.cbz", "Orphan");
  EXPECT_FALSE(run(service_->ensure_unlocked(orphan)));

  add(saved_password("right", kSecret, std::nullopt));
  EXPECT_FALSE(run(service_->ensure_unlocked(locked_)));
}

TEST_P(EncryptedArchiveTest, CancellingTheFirstPromptGivesFalse) {
  auto handler = handler_for({std::nullopt});
  EXPECT_EQ(run(service_->unlock_interactive(locked_, "reader")), false);
  ASSERT_EQ(handler->asked().size(), 1U);
  EXPECT_EQ(handler->asked()[0].comic_id, locked_.id);
  EXPECT_EQ(handler->asked()[0].comic_name, "Locked");
  EXPECT_EQ(handler->asked()[0].context, "reader");
  EXPECT_EQ(handler->asked()[0].error, std::nullopt);
  // Nothing typed: the reader gets no candidate and the page stays locked.
  const auto page = read(page_of(locked_));
  ASSERT_FALSE(page.has_value());
  EXPECT_EQ(page.error().kind(), VfsErrorKind::PasswordRequired);
  ASSERT_EQ(recorder_->asked().size(), 1U);
  EXPECT_THAT(recorder_->asked()[0].candidates, IsEmpty());
  EXPECT_TRUE(run(service_->ensure_unlocked(locked_)));
}

TEST_P(EncryptedArchiveTest, AWrongAnswerThenCancelFailsWithTheRetryText) {
  auto handler = handler_for({PasswordAnswer{"not-the-password", true}, std::nullopt});
  const auto result = run(service_->unlock_interactive(locked_, "reader"));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), kWrongPasswordText);
  const auto asked = handler->asked();
  ASSERT_EQ(asked.size(), 2U);
  EXPECT_EQ(asked[0].error, std::nullopt);
  EXPECT_EQ(asked[1].error, std::string(kWrongPasswordText));
  EXPECT_EQ(asked[1].comic_id, locked_.id);
  EXPECT_EQ(asked[1].comic_name, "Locked");
  // The wrong answer is forgotten and nothing was saved.
  EXPECT_THAT(service_->candidate_passwords(key_of(locked_)), IsEmpty());
  EXPECT_THAT(passwords_->list().value(), IsEmpty());
  EXPECT_TRUE(run(service_->ensure_unlocked(locked_)));
}

TEST_P(EncryptedArchiveTest, AReadFailureAfterAnAnswerEndsWithItsOwnText) {
  auto handler =
      handler_for({PasswordAnswer{kSecret, true}, PasswordAnswer{"again", true}}, "library");
  const auto failed = run(service_->unlock_interactive(broken_, "library"));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "ZIP error: invalid local file header signature");
  EXPECT_EQ(handler->asked().size(), 1U);
  EXPECT_THAT(service_->candidate_passwords(key_of(broken_)), IsEmpty());
  EXPECT_THAT(passwords_->list().value(), IsEmpty());
}

// The right password opens a damaged AES page but its authentication code fails: the prompt ends
// with that error instead of calling the password wrong and asking again for ever.
TEST_F(PasswordServiceTest, ADamagedAesArchiveEndsThePromptWithItsErrorUnderTheRightPassword) {
  std::filesystem::copy_file(std::filesystem::path(TOLVANE_ZIP_FIXTURES_DIR) / "aes256-damaged.zip",
                             dir_ / "damaged.cbz");
  const Comic damaged = Comic::create(library_.id, "damaged.cbz", "Damaged");
  ASSERT_TRUE(comics_.insert_many({damaged}).has_value());
  EXPECT_TRUE(run(service_->ensure_unlocked(damaged)));

  auto handler = handler_for({PasswordAnswer{kSecret, true}, PasswordAnswer{kSecret, true}});
  const auto failed = run(service_->unlock_interactive(damaged, "reader"));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "IO error: authentication code mismatch for page.jpg");
  EXPECT_EQ(handler->asked().size(), 1U);
  EXPECT_THAT(service_->candidate_passwords(key_of(damaged)), IsEmpty());
  EXPECT_THAT(passwords_->list().value(), IsEmpty());
}

TEST_P(EncryptedArchiveTest, ACorrectNewPasswordSavedIsLinkedWithOneUse) {
  auto handler = handler_for({PasswordAnswer{"wrong", false}, PasswordAnswer{kSecret, true}});
  EXPECT_EQ(run(service_->unlock_interactive(locked_, "reader")), true);
  EXPECT_EQ(handler->asked().size(), 2U);
  const auto saved = passwords_->list().value();
  ASSERT_EQ(saved.size(), 1U);
  EXPECT_EQ(saved[0].label, "Locked");
  EXPECT_EQ(saved[0].password, kSecret);
  EXPECT_EQ(saved[0].use_count, 1);
  EXPECT_EQ(link_of(locked_), saved[0].id);
  EXPECT_FALSE(run(service_->ensure_unlocked(locked_)));
}

TEST_P(EncryptedArchiveTest, ACorrectPasswordEqualToASavedOneLinksItWithOneUse) {
  const ArchivePassword saved = saved_password("old", kSecret, std::nullopt);
  add(saved);
  // A saved password opens it, so the archive is not locked; ask anyway.
  auto handler = handler_for({PasswordAnswer{kSecret, false}});
  EXPECT_EQ(run(service_->unlock_interactive(locked_, "reader")), true);
  EXPECT_EQ(passwords_->list().value().size(), 1U);
  // The check's read and the link after it are one opening.
  EXPECT_EQ(stored(saved.id)->use_count, 1);
  EXPECT_EQ(link_of(locked_), saved.id);
}

TEST_P(EncryptedArchiveTest, ACorrectPasswordNotSavedIsOfferedFirstAfterwards) {
  add(saved_password("other", "pw-other", 5));
  auto handler = handler_for({PasswordAnswer{kSecret, false}});
  EXPECT_EQ(run(service_->unlock_interactive(locked_, "reader")), true);
  EXPECT_EQ(passwords_->list().value().size(), 1U);
  EXPECT_EQ(link_of(locked_), std::nullopt);
  EXPECT_THAT(service_->candidate_passwords(key_of(locked_)), ElementsAre(kSecret, "pw-other"));
  EXPECT_THAT(service_->candidate_passwords(key_of(plain_)), ElementsAre("pw-other"));
  EXPECT_FALSE(run(service_->ensure_unlocked(locked_)));
}

INSTANTIATE_TEST_SUITE_P(Encryptions, EncryptedArchiveTest, ::testing::Values(kZipCrypto, kAes256),
                         [](const ::testing::TestParamInfo<Encryption>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(PasswordServiceTest, KeysOfNoComicGetEverySavedPassword) {
  add(saved_password("a", "pw-a", 20));
  add(saved_password("b", "pw-b", 10));
  EXPECT_THAT(service_->candidate_passwords("local:/elsewhere/unknown.cbz"),
              ElementsAre("pw-a", "pw-b"));
  EXPECT_THAT(service_->candidate_passwords("not a uri"), ElementsAre("pw-a", "pw-b"));
}

TEST_F(PasswordServiceTest, FindsTheComicOfAnArchiveKey) {
  const std::string root = dir_.path().string();
  const struct {
    std::string key;
    std::optional<std::string> comic_id;
  } cases[] = {
      {"local:" + root + "/locked.cbz", locked_.id},
      // A page of a CBZ inside a ZIP inside the comic's archive.
      {"zip:zip:local:" + root + "/box.zip!/inner.cbz!/001.jpg", nested_.id},
      {"zip:local:" + root + "/box.zip!/inner.cbz", nested_.id},
      // The key keeps the source's credentials; the stored path has none.
      {key_of(remote_), remote_.id},
      {"smb://nas.local/comics/remote.cbz", remote_.id},
      {"local:" + root + "/missing.cbz", std::nullopt},
      {"local:" + root + "//locked.cbz", std::nullopt},
      {"smb://nas.local/comics/locked.cbz", std::nullopt},
  };
  ASSERT_NE(key_of(remote_).find("reader:s3cret%2Fpw@"), std::string::npos);
  for (const auto& c : cases) {
    const std::optional<Comic> found = service_->find_comic_for_archive(c.key);
    EXPECT_EQ(found ? std::optional(found->id) : std::nullopt, c.comic_id) << c.key;
  }
}

TEST_F(PasswordServiceTest, OverlappingSourcesGiveTheFirstComicByName) {
  Source inner = Source::create("Inner", dir_.path().string() + "/shelf");
  ASSERT_TRUE(sources_.add(inner).has_value());
  const Comic outer_b = Comic::create(library_.id, "shelf/x.cbz", "B");
  const Comic inner_a = Comic::create(inner.id, "x.cbz", "A");
  const Comic outer_same = Comic::create(library_.id, "shelf/y.cbz", "Same");
  const Comic inner_same = Comic::create(inner.id, "y.cbz", "Same");
  ASSERT_TRUE(comics_.insert_many({outer_b, inner_a, outer_same, inner_same}).has_value());
  const std::string shelf = "local:" + dir_.path().string() + "/shelf";

  EXPECT_EQ(service_->find_comic_for_archive(shelf + "/x.cbz")->id, inner_a.id);
  // Equal names: the one the library lists first.
  std::string listed_first;
  for (const Comic& comic : comics_.get_all()) {
    if (comic.name == "Same") {
      listed_first = comic.id;
      break;
    }
  }
  EXPECT_EQ(service_->find_comic_for_archive(shelf + "/y.cbz")->id, listed_first);
}

TEST_F(PasswordServiceTest, RememberPasswordRecordsAndLinksOnlySavedOnes) {
  const ArchivePassword saved = saved_password("saved", "pw-saved", std::nullopt);
  add(saved);

  // Not saved: nothing changes.
  service_->remember_password(key_of(locked_), "pw-other");
  EXPECT_EQ(stored(saved.id)->use_count, 0);
  EXPECT_EQ(link_of(locked_), std::nullopt);

  // Saved, not linked yet: use recorded and linked.
  service_->remember_password(key_of(locked_), "pw-saved");
  EXPECT_EQ(stored(saved.id)->use_count, 1);
  EXPECT_EQ(link_of(locked_), saved.id);

  // Another page of the same opening: no new use.
  service_->remember_password(key_of(locked_), "pw-saved");
  EXPECT_EQ(stored(saved.id)->use_count, 1);
  service_->remember_password("zip:" + key_of(locked_) + "!/page.jpg", "pw-saved");
  EXPECT_EQ(stored(saved.id)->use_count, 1);

  // Closed and opened again, already linked: only the use.
  service_->end_opening(key_of(locked_));
  service_->remember_password(key_of(locked_), "pw-saved");
  EXPECT_EQ(stored(saved.id)->use_count, 2);
  EXPECT_EQ(link_of(locked_), saved.id);

  // No comic found: the use is recorded and nothing is linked.
  service_->remember_password("local:/elsewhere/x.cbz", "pw-saved");
  EXPECT_EQ(stored(saved.id)->use_count, 3);
  for (const Comic& comic : comics_.get_all()) {
    if (comic.id != locked_.id) {
      EXPECT_EQ(comic.password_id, std::nullopt) << comic.name;
    }
  }

  // A remote key, credentials and all, links the comic of its source.
  service_->remember_password(key_of(remote_), "pw-saved");
  EXPECT_EQ(stored(saved.id)->use_count, 4);
  EXPECT_EQ(link_of(remote_), saved.id);
}

TEST_F(PasswordServiceTest, ASavedPasswordCountsOneUsePerOpeningHoweverManyPagesAreRead) {
  const ArchivePassword saved = saved_password("saved", kSecret, std::nullopt);
  add(saved);
  std::filesystem::copy_file(std::filesystem::path(TOLVANE_ZIP_FIXTURES_DIR) /
                                 "twenty-pages-aes256.zip",
                             dir_ / "twenty.cbz");
  const Comic twenty = Comic::create(library_.id, "twenty.cbz", "Twenty");
  ASSERT_TRUE(comics_.insert_many({twenty}).has_value());
  const auto read_every_page = [&] {
    for (int page = 1; page <= 20; ++page) {
      const std::string name = (page < 10 ? "0" : "") + std::to_string(page) + ".jpg";
      ASSERT_TRUE(read("zip:" + key_of(twenty) + "!/" + name).has_value()) << name;
    }
  };

  read_every_page();
  EXPECT_EQ(stored(saved.id)->use_count, 1) << "one opening, twenty pages";
  EXPECT_EQ(link_of(twenty), saved.id);
  read_every_page();
  EXPECT_EQ(stored(saved.id)->use_count, 1) << "reading back through the same opening";

  // Closed, then opened and read again.
  service_->end_opening(key_of(twenty));
  read_every_page();
  EXPECT_EQ(stored(saved.id)->use_count, 2);
}

TEST_F(PasswordServiceTest, UnlockWithoutAHandlerWarnsAndAsksNobody) {
  auto library_handler = handler_for({PasswordAnswer{kSecret, false}}, "library");
  platform::logging::LogCapture capture("trace");
  EXPECT_EQ(run(service_->unlock_interactive(locked_, "reader")), false);
  EXPECT_TRUE(capture.contains("No password prompt handler for window reader"));
  EXPECT_THAT(library_handler->asked(), IsEmpty());
}

TEST(ComicContainerUri, JoinsTheConnectionTextAndTheRelativePath) {
  Source local = Source::create("L", "/comics//");
  Source smb = Source::create("S", "smb://host/share/");
  smb.source_type = SourceType::Smb;
  smb.username = "u";
  smb.password = "p w";
  const struct {
    const Source* source;
    std::string relative_path;
    std::optional<std::string> uri;
  } cases[] = {
      {&local, "a/b.cbz", "local:/comics/a/b.cbz"},
      {&local, "a/b", std::nullopt},
      {&local, "book.PDF", "local:/comics/book.PDF"},
      {&smb, "x.zip", "smb://u:p%20w@host/share/x.zip"},
      {&smb, "", std::nullopt},
  };
  for (const auto& c : cases) {
    const Comic comic = Comic::create(c.source->id, c.relative_path, "n");
    const auto uri = comic_container_uri(*c.source, comic);
    EXPECT_EQ(uri ? std::optional(uri->to_string()) : std::nullopt, c.uri) << c.relative_path;
  }
}

TEST(WrongPasswordError, OnlyRefusedPasswordsCount) {
  EXPECT_TRUE(is_wrong_password_error(VfsError::password_required("local:/a.cbz")));
  EXPECT_TRUE(
      is_wrong_password_error(VfsError::io(domain::vfs::IoError::other("Wrong password provided"))
                                  .with_cause(VfsErrorCause::WrongPassword)));
  EXPECT_TRUE(is_wrong_password_error(
      VfsError::zip("reading entry 001.jpg: CRC error").with_cause(VfsErrorCause::WrongPassword)));
  EXPECT_FALSE(is_wrong_password_error(VfsError::io(domain::vfs::IoError::other("timed out"))));
  EXPECT_FALSE(is_wrong_password_error(VfsError::not_found("local:/a.cbz")));
  EXPECT_FALSE(is_wrong_password_error(
      VfsError::zip("CRC mismatch for 001.jpg").with_cause(VfsErrorCause::DamagedData)));
  // The text alone decides nothing: only the cause the reader set does.
  EXPECT_FALSE(is_wrong_password_error(VfsError::zip("Wrong password provided")));
}

}  // namespace
}  // namespace tolvane::core::services
