// The password service over a real library database and a fake ZIP provider that asks the
// installed resolver for passwords the way the archive reader does.

#include "core/services/password_service.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/testing/scripted_prompt_handler.hpp"
#include "infrastructure/secrets/aes_gcm_cipher.hpp"
#include "persistence/database/database.hpp"
#include "platform/logging/log_capture.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/testing/temp_dir.hpp"

namespace tolvane::core::services {
namespace {

using domain::entities::ArchivePassword;
using domain::entities::Comic;
using domain::entities::Source;
using domain::entities::SourceType;
using domain::vfs::VfsError;
using domain::vfs::VfsErrorKind;
using domain::vfs::VfsFile;
using domain::vfs::VfsMetadata;
using domain::vfs::VfsRegistry;
using domain::vfs::VfsResult;
using domain::vfs::VfsUri;
using persistence::repositories::ComicRepository;
using persistence::repositories::SourceRepository;
using persistence::repositories::SqliteArchivePasswordRepository;
using platform::runtime::Task;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::ScriptedPromptHandler;

// One archive as the fake provider knows it: its top-level entries and the password that opens
// its entries (none: not encrypted). `broken` makes every open fail with an I/O error.
struct FakeArchive {
  std::vector<std::string> entries;
  std::optional<std::string> password;
  bool broken = false;
};

// Scheme "zip": archives by their file's URI text, read like the real provider reads them: the
// resolver of the registry is asked on a blocking thread and told which candidate worked.
class FakeZipProvider final : public domain::vfs::VfsProvider {
 public:
  FakeZipProvider(const VfsRegistry* registry, std::map<std::string, FakeArchive> archives)
      : registry_(registry), archives_(std::move(archives)) {}

  [[nodiscard]] std::string_view scheme() const override { return "zip"; }
  [[nodiscard]] bool preserves_order() const override { return false; }
  [[nodiscard]] bool can_handle(const VfsUri& uri) const override { return uri.scheme == "zip"; }

  [[nodiscard]] Task<VfsResult<std::vector<VfsUri>>> list(VfsUri uri) const override {
    const auto split = uri.split_zip();
    const FakeArchive* archive = split ? find(split->first) : nullptr;
    if (archive == nullptr) co_return std::unexpected(VfsError::not_found(uri.redacted()));
    std::vector<VfsUri> children;
    for (const std::string& name : archive->entries) {
      children.push_back(VfsUri::zip_entry(split->first, name));
    }
    co_return children;
  }

  [[nodiscard]] Task<VfsResult<VfsMetadata>> metadata(VfsUri uri) const override {
    const auto split = uri.split_zip();
    if (!split || find(split->first) == nullptr) {
      co_return std::unexpected(VfsError::not_found(uri.redacted()));
    }
    co_return VfsMetadata{.size = 4, .modified = std::nullopt, .is_dir = false};
  }

  [[nodiscard]] Task<VfsResult<VfsFile>> open(VfsUri uri) const override {
    const auto split = uri.split_zip();
    const FakeArchive* archive = split ? find(split->first) : nullptr;
    if (archive == nullptr) co_return std::unexpected(VfsError::not_found(uri.redacted()));
    if (archive->broken) {
      co_return std::unexpected(VfsError::io(domain::vfs::IoError::other("device not ready")));
    }
    if (!archive->password) co_return VfsFile::from_vec({1, 2, 3, 4});
    const std::string key(split->first);
    const std::string password = *archive->password;
    const std::shared_ptr<domain::vfs::ArchivePasswordResolver> resolver =
        registry_->password_resolver();
    auto decrypt = [resolver, key, password] {
      if (!resolver) return false;
      for (const std::string& candidate : resolver->candidate_passwords(key)) {
        if (candidate == password) {
          resolver->remember_password(key, candidate);
          return true;
        }
      }
      return false;
    };
    auto decrypted = co_await platform::runtime::spawn_blocking(std::move(decrypt));
    if (!decrypted || !*decrypted) co_return std::unexpected(VfsError::password_required(key));
    co_return VfsFile::from_vec({1, 2, 3, 4});
  }

 private:
  [[nodiscard]] const FakeArchive* find(std::string_view key) const {
    const auto found = archives_.find(std::string(key));
    return found == archives_.end() ? nullptr : &found->second;
  }

  const VfsRegistry* registry_;
  std::map<std::string, FakeArchive> archives_;
};

persistence::database::Database open_database(const std::filesystem::path& path) {
  auto db = persistence::database::Database::open(path.string());
  if (!db) throw std::runtime_error(db.error());
  return std::move(*db);
}

std::shared_ptr<infrastructure::secrets::AesGcmCipher> test_cipher() {
  const std::vector<std::uint8_t> key(32, 7);
  auto cipher = infrastructure::secrets::AesGcmCipher::create(key);
  if (!cipher) throw std::runtime_error(cipher.error());
  return std::make_shared<infrastructure::secrets::AesGcmCipher>(std::move(*cipher));
}

ArchivePassword saved_password(std::string label, std::string password,
                               std::optional<std::int64_t> last_used) {
  ArchivePassword entry = ArchivePassword::create(std::move(label), std::move(password));
  if (last_used) entry.last_used_at = domain::entities::from_unix_seconds(*last_used);
  return entry;
}

class PasswordServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto runtime = platform::runtime::Runtime::create({.worker_threads = 2});
    ASSERT_TRUE(runtime.has_value()) << runtime.error();
    runtime_ = std::move(*runtime);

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

    registry_->register_provider(std::make_unique<FakeZipProvider>(
        registry_.get(),
        std::map<std::string, FakeArchive>{
            {"local:" + dir_.path().string() + "/locked.cbz", {{"001.jpg"}, "opensesame", false}},
            {"local:" + dir_.path().string() + "/plain.cbz",
             {{"readme.txt", "001.jpg"}, {}, false}},
            {"local:" + dir_.path().string() + "/broken.cbz", {{"001.jpg"}, "opensesame", true}},
        }));
    registry_->set_password_resolver(service_);
  }

  void TearDown() override { runtime_->shutdown(); }

  template <class T>
  T run(Task<T> task) {
    auto result = runtime_->block_on(std::move(task));
    if (!result) throw std::runtime_error(result.error().message);
    return std::move(*result);
  }

  std::string key_of(const Comic& comic) {
    const auto source = sources_.get_by_id(comic.source_id);
    return comic_container_uri(*source, comic).value().to_string();
  }

  void add(const ArchivePassword& entry) { ASSERT_TRUE(passwords_->add(entry).has_value()); }

  std::optional<ArchivePassword> stored(const std::string& id) {
    auto entry = passwords_->get(id);
    return entry ? *entry : std::nullopt;
  }

  std::shared_ptr<ScriptedPromptHandler> handler_for(
      std::vector<std::optional<PasswordAnswer>> script, const std::string& context = "reader") {
    auto handler = std::make_shared<ScriptedPromptHandler>(std::move(script));
    service_->register_prompt_handler(context, handler);
    return handler;
  }

  platform::testing::TempDir dir_;
  persistence::database::Database db_ = open_database(dir_.path() / "library.db");
  std::shared_ptr<const domain::secrets::PasswordCipher> cipher_ = test_cipher();
  std::shared_ptr<SqliteArchivePasswordRepository> passwords_ =
      std::make_shared<SqliteArchivePasswordRepository>(db_, cipher_);
  ComicRepository comics_{db_};
  SourceRepository sources_{db_, cipher_};
  std::shared_ptr<VfsRegistry> registry_ = std::make_shared<VfsRegistry>();
  std::shared_ptr<PasswordService> service_ =
      std::make_shared<PasswordService>(passwords_, comics_, sources_, *registry_);
  std::shared_ptr<platform::runtime::Runtime> runtime_;

  Source library_ = Source::create("Library", dir_.path().string() + "/");
  Source nas_ = Source::create("NAS", "smb://nas.local/comics");
  Comic locked_, plain_, broken_, folder_, nested_, remote_;
};

TEST_F(PasswordServiceTest, CandidatesAreTypedThenLinkedThenSavedEachOnce) {
  const ArchivePassword second = saved_password("second", "s-2", 300);
  const ArchivePassword third = saved_password("third", "s-3", 200);
  const ArchivePassword typed = saved_password("typed", "opensesame", 100);
  add(second);
  add(third);
  add(typed);
  // Typing the right password for the archive keeps it as the typed one (and links it).
  auto handler = handler_for({PasswordAnswer{"opensesame", false}});
  ASSERT_EQ(run(service_->unlock_interactive(locked_, "reader")), true);
  ASSERT_TRUE(comics_.set_password_id(locked_.id, second.id).has_value());

  // The list order is now: typed (used last), second, third.
  EXPECT_THAT(service_->candidate_passwords(key_of(locked_)),
              ElementsAre("opensesame", "s-2", "s-3"));
  // No typed password for another archive: its comic's link is empty, so only the saved ones.
  EXPECT_THAT(service_->candidate_passwords(key_of(plain_)),
              ElementsAre("opensesame", "s-2", "s-3"));
}

TEST_F(PasswordServiceTest, CandidatesOfAnUnknownArchiveAreAllSavedOnes) {
  add(saved_password("a", "pw-a", 20));
  add(saved_password("b", "pw-b", 10));
  EXPECT_THAT(service_->candidate_passwords("local:/elsewhere/unknown.cbz"),
              ElementsAre("pw-a", "pw-b"));
  EXPECT_THAT(service_->candidate_passwords("not a uri"), ElementsAre("pw-a", "pw-b"));
}

TEST_F(PasswordServiceTest, NoSavedPasswordsAndNothingTypedGiveNoCandidates) {
  EXPECT_THAT(service_->candidate_passwords(key_of(locked_)), IsEmpty());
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
  EXPECT_EQ(comics_.get_by_id(locked_.id)->password_id, std::nullopt);

  // Saved, not linked yet: use recorded and linked.
  service_->remember_password(key_of(locked_), "pw-saved");
  EXPECT_EQ(stored(saved.id)->use_count, 1);
  EXPECT_EQ(comics_.get_by_id(locked_.id)->password_id, saved.id);

  // Already linked: only the use.
  service_->remember_password(key_of(locked_), "pw-saved");
  EXPECT_EQ(stored(saved.id)->use_count, 2);
  EXPECT_EQ(comics_.get_by_id(locked_.id)->password_id, saved.id);

  // No comic found: the use is recorded and nothing is linked.
  service_->remember_password("local:/elsewhere/x.cbz", "pw-saved");
  EXPECT_EQ(stored(saved.id)->use_count, 3);
  for (const Comic& comic : comics_.get_all()) {
    if (comic.id != locked_.id) {
      EXPECT_EQ(comic.password_id, std::nullopt) << comic.name;
    }
  }
}

TEST_F(PasswordServiceTest, EnsureUnlockedIsTrueOnlyForAnArchiveNoKnownPasswordOpens) {
  EXPECT_TRUE(run(service_->ensure_unlocked(locked_)));
  EXPECT_FALSE(run(service_->ensure_unlocked(plain_)));
  EXPECT_FALSE(run(service_->ensure_unlocked(folder_)));
  // An I/O failure is no locked archive.
  EXPECT_FALSE(run(service_->ensure_unlocked(broken_)));
  Comic orphan = Comic::create("no-such-source", "locked.cbz", "Orphan");
  EXPECT_FALSE(run(service_->ensure_unlocked(orphan)));

  add(saved_password("right", "opensesame", std::nullopt));
  EXPECT_FALSE(run(service_->ensure_unlocked(locked_)));
}

TEST_F(PasswordServiceTest, UnlockWithoutAHandlerWarnsAndAsksNobody) {
  auto library_handler = handler_for({PasswordAnswer{"opensesame", false}}, "library");
  platform::logging::LogCapture capture("trace");
  EXPECT_EQ(run(service_->unlock_interactive(locked_, "reader")), false);
  EXPECT_TRUE(capture.contains("No password prompt handler for window reader"));
  EXPECT_THAT(library_handler->asked(), IsEmpty());
}

TEST_F(PasswordServiceTest, CancellingTheFirstPromptGivesFalse) {
  auto handler = handler_for({std::nullopt});
  EXPECT_EQ(run(service_->unlock_interactive(locked_, "reader")), false);
  ASSERT_EQ(handler->asked().size(), 1U);
  EXPECT_EQ(handler->asked()[0].comic_name, "Locked");
  EXPECT_EQ(handler->asked()[0].context, "reader");
  EXPECT_EQ(handler->asked()[0].error, std::nullopt);
  EXPECT_THAT(service_->candidate_passwords(key_of(locked_)), IsEmpty());
  EXPECT_TRUE(run(service_->ensure_unlocked(locked_)));
}

TEST_F(PasswordServiceTest, AWrongAnswerThenCancelFailsWithTheRetryText) {
  auto handler = handler_for({PasswordAnswer{"wrong", true}, std::nullopt});
  const auto result = run(service_->unlock_interactive(locked_, "reader"));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), kWrongPasswordText);
  const auto asked = handler->asked();
  ASSERT_EQ(asked.size(), 2U);
  EXPECT_EQ(asked[0].error, std::nullopt);
  EXPECT_EQ(asked[1].error, std::string(kWrongPasswordText));
  EXPECT_EQ(asked[1].comic_name, "Locked");
  // The wrong answer is forgotten and nothing was saved.
  EXPECT_THAT(service_->candidate_passwords(key_of(locked_)), IsEmpty());
}

TEST_F(PasswordServiceTest, AReadFailureAfterAnAnswerEndsWithItsOwnText) {
  auto handler =
      handler_for({PasswordAnswer{"opensesame", true}, PasswordAnswer{"again", true}}, "library");
  const auto failed = run(service_->unlock_interactive(broken_, "library"));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "IO error: device not ready");
  EXPECT_EQ(handler->asked().size(), 1U);
  EXPECT_THAT(service_->candidate_passwords(key_of(broken_)), IsEmpty());
  EXPECT_THAT(passwords_->list().value(), IsEmpty());
}

TEST_F(PasswordServiceTest, ACorrectNewPasswordSavedIsLinkedWithOneUse) {
  auto handler = handler_for({PasswordAnswer{"wrong", false}, PasswordAnswer{"opensesame", true}});
  EXPECT_EQ(run(service_->unlock_interactive(locked_, "reader")), true);
  const auto saved = passwords_->list().value();
  ASSERT_EQ(saved.size(), 1U);
  EXPECT_EQ(saved[0].label, "Locked");
  EXPECT_EQ(saved[0].password, "opensesame");
  EXPECT_EQ(saved[0].use_count, 1);
  EXPECT_EQ(comics_.get_by_id(locked_.id)->password_id, saved[0].id);
  EXPECT_EQ(handler->asked().size(), 2U);
}

TEST_F(PasswordServiceTest, ACorrectPasswordEqualToASavedOneLinksItWithTwoUses) {
  const ArchivePassword saved = saved_password("old", "opensesame", std::nullopt);
  add(saved);
  // A saved password would open it, so the archive is not locked; ask anyway.
  auto handler = handler_for({PasswordAnswer{"opensesame", false}});
  EXPECT_EQ(run(service_->unlock_interactive(locked_, "reader")), true);
  EXPECT_EQ(passwords_->list().value().size(), 1U);
  EXPECT_EQ(stored(saved.id)->use_count, 2);
  EXPECT_EQ(comics_.get_by_id(locked_.id)->password_id, saved.id);
}

TEST_F(PasswordServiceTest, ACorrectPasswordNotSavedIsOfferedFirstAfterwards) {
  add(saved_password("other", "pw-other", 5));
  auto handler = handler_for({PasswordAnswer{"opensesame", false}});
  EXPECT_EQ(run(service_->unlock_interactive(locked_, "reader")), true);
  EXPECT_EQ(passwords_->list().value().size(), 1U);
  EXPECT_EQ(comics_.get_by_id(locked_.id)->password_id, std::nullopt);
  EXPECT_THAT(service_->candidate_passwords(key_of(locked_)),
              ElementsAre("opensesame", "pw-other"));
  EXPECT_THAT(service_->candidate_passwords(key_of(plain_)), ElementsAre("pw-other"));
  EXPECT_FALSE(run(service_->ensure_unlocked(locked_)));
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

TEST(OuterContainerUri, UnwrapsNestedMembers) {
  EXPECT_EQ(outer_container_uri("zip:zip:local:/a.zip!/b.cbz!/001.jpg"), "local:/a.zip");
  EXPECT_EQ(outer_container_uri("pdf:local:/d.pdf!/1.jpg"), "local:/d.pdf");
  EXPECT_EQ(outer_container_uri("epub:smb://h/s/b.epub!/x.png"), "smb://h/s/b.epub");
  EXPECT_EQ(outer_container_uri("local:/a.cbz"), "local:/a.cbz");
  EXPECT_EQ(outer_container_uri("zip:local:/no-member"), "zip:local:/no-member");
  EXPECT_EQ(outer_container_uri("garbage"), "garbage");
}

TEST(WrongPasswordError, OnlyRefusedPasswordsCount) {
  EXPECT_TRUE(is_wrong_password_error(VfsError::password_required("local:/a.cbz")));
  EXPECT_TRUE(is_wrong_password_error(
      VfsError::io(domain::vfs::IoError::other("Wrong password provided"))));
  EXPECT_TRUE(is_wrong_password_error(VfsError::zip("reading entry 001.jpg: CRC error")));
  EXPECT_FALSE(is_wrong_password_error(VfsError::io(domain::vfs::IoError::other("timed out"))));
  EXPECT_FALSE(is_wrong_password_error(VfsError::not_found("local:/a.cbz")));
  EXPECT_FALSE(is_wrong_password_error(VfsError::zip("CRC mismatch for 001.jpg")));
}

}  // namespace
}  // namespace tolvane::core::services
