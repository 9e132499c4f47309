/*
 * Runs SourceRepository against a real SQLite file in a temporary folder and checks listing,
 * lookup, add, update, delete and the storage of passwords. The fixture builds a fresh database
 * for a test and a repository whose cipher has a fixed key. Tests go in through one door and check
 * through the other: they write with the repository and read with plain SQL, or plant rows with
 * SQL and read them with the repository. Where a different key or a failing key source is needed,
 * a second repository is opened on the same database. Log checks see what is logged after their
 * LogCapture is made, so its place in a test matters.
 */
#include "persistence/repositories/source_repository.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/text/base64.hpp"
#include "infrastructure/secrets/aes_gcm_cipher.hpp"
#include "infrastructure/secrets/lazy_password_cipher.hpp"
#include "platform/logging/log_capture.hpp"
#include "platform/testing/field_values.hpp"
#include "persistence/testing/test_database.hpp"

namespace tolvane::persistence::repositories {
namespace {

using domain::entities::Source;
using domain::entities::SourceType;
using infrastructure::secrets::AesGcmCipher;
using infrastructure::secrets::LazyPasswordCipher;
using platform::logging::LogCapture;
using platform::testing::field_values;
using ::testing::ElementsAre;
using testing::exec;
using ::testing::HasSubstr;
using testing::scalar;

// The log target as it appears in the messages. It is spelled unlike the C++ namespace above, so
// it can't be derived from that and has to be kept in step with the repository's log text.
constexpr std::string_view kTarget = "tolvane_persistence::repositories::source_repo";

// Fills a 32-byte key with one repeated byte, so two ciphers made with the same number open each
// other's texts and two made with different numbers do not. value() throws if the key is refused.
std::shared_ptr<AesGcmCipher> cipher_of(std::uint8_t fill) {
  return std::make_shared<AesGcmCipher>(
      AesGcmCipher::create(std::vector<std::uint8_t>(32, fill)).value());
}

// Rounds added_time down to a whole second, so that a time read back from the database can be
// compared for equality with the one that was stored.
Source source_named(std::string name, std::string path) {
  Source s = Source::create(std::move(name), std::move(path));
  s.added_time = std::chrono::floor<std::chrono::seconds>(s.added_time);
  return s;
}

// Inserts a row by hand, as an older version or a damaged file would hold it.
void insert_raw(const database::Database& db, const std::string& id, const std::string& values) {
  // The values are pasted in as SQL text, in the order name, path, added_time, is_enabled,
  // source_type, password, port. Callers write their own quotes, which is what lets them store a
  // value of the wrong type.
  exec(db,
       "INSERT INTO sources (id, name, path, added_time, is_enabled, source_type, password, "
       "port) VALUES ('" +
           id + "', " + values + ")");
}

// GoogleTest constructs the fixture anew for each test, so rows and ids from one test are not seen
// by another.
class SourceRepositoryTest : public ::testing::Test {
 protected:
  // The order of these three members matters: the database is opened inside dir_ and repo_ is
  // built on db_. They are destroyed in reverse, so the repository goes first and the folder last.
  testing::TempDir dir_;
  database::Database db_ = testing::open_database(dir_.path() / "library.db");
  SourceRepository repo_{db_, cipher_of(1)};

  // Reads the column past the repository, giving the text as stored and not the decrypted
  // password. A null column comes back as the text "NULL".
  [[nodiscard]] std::string stored_password(const std::string& id) const {
    return scalar(db_, "SELECT password FROM sources WHERE id = ?1", id);
  }
};

TEST_F(SourceRepositoryTest, EmptyTableListsNothingAndSaysSo) {
  LogCapture capture;
  EXPECT_TRUE(repo_.get_all().empty());
  EXPECT_TRUE(repo_.get_enabled().empty());
  // Two listings were made, so two lines are expected; the message says get_all although one of
  // the calls was get_enabled.
  EXPECT_EQ(
      capture.count(fmt::format("DEBUG {}: get_all: filling comic count for 0 sources", kTarget)),
      2u);
}

// Byte order puts capitals first: "B" is 0x42 and "a" is 0x61, so Beta precedes alpha. An order
// that ignored case would start with alpha.
TEST_F(SourceRepositoryTest, ListsByNameInByteOrderWithCounts) {
  Source gamma = source_named("gamma", "/g");
  gamma.is_enabled = false;
  for (const auto& s : {source_named("alpha", "/a"), source_named("Beta", "/b"), gamma}) {
    ASSERT_TRUE(repo_.add(s));
  }
  // Position 1 is alpha because of the byte order, which is asserted further down.
  const std::string alpha_id = repo_.get_all()[1].id;
  // ?1 is bound once and used in both rows, so alpha gets two comics while Beta and gamma have
  // none.
  exec(db_,
       "INSERT INTO comics (id, source_id, relative_path, name, added_time) VALUES "
       "('c1', ?1, 'x', 'x', 0), ('c2', ?1, 'y', 'y', 0)",
       alpha_id);

  LogCapture capture;
  const auto all = repo_.get_all();
  EXPECT_THAT(field_values(all, &Source::name), ElementsAre("Beta", "alpha", "gamma"));
  EXPECT_EQ(all[0].comic_count, 0) << "no comics is a count of 0, not an absent count";
  EXPECT_EQ(all[1].comic_count, 2);
  // "Some(2)" is literal log text and has to be matched as it is.
  EXPECT_TRUE(capture.contains(fmt::format("get_all: source {} has Some(2)", alpha_id)));
  EXPECT_TRUE(capture.contains(fmt::format("Source {} has 2 comics in DB", alpha_id)));
  EXPECT_THAT(field_values(repo_.get_enabled(), &Source::name), ElementsAre("Beta", "alpha"));
  EXPECT_EQ(repo_.get_by_id(alpha_id).value().comic_count, 2);
  // An absent count means that nobody counted, whereas 0 means counted and none found. The two
  // must stay distinguishable.
  const auto uncounted = repo_.get_all_without_comic_counts();
  EXPECT_THAT(field_values(uncounted, &Source::name), ElementsAre("Beta", "alpha", "gamma"));
  EXPECT_EQ(uncounted[1].path, "/a");
  EXPECT_EQ(uncounted[1].comic_count, std::nullopt);
  // By path: byte for byte, uncounted.
  const auto by_path = repo_.get_by_path("/a");
  ASSERT_TRUE(by_path.has_value());
  EXPECT_EQ(by_path->id, alpha_id);
  EXPECT_EQ(by_path->comic_count, std::nullopt);
  // Neither letter case nor a trailing slash is evened out before the comparison.
  EXPECT_EQ(repo_.get_by_path("/A"), std::nullopt);
  EXPECT_EQ(repo_.get_by_path("/a/"), std::nullopt);

  // Deleting the source leaves its comics, which still count for that id.
  Source alpha = all[1];
  ASSERT_TRUE(repo_.delete_source(alpha_id));
  EXPECT_EQ(scalar(db_, "SELECT COUNT(*) FROM comics"), "2");
  EXPECT_EQ(repo_.get_by_id(alpha_id), std::nullopt);
  // The copy still carries its old id, and add keeps it, so the two comics left behind belong to
  // the source again.
  ASSERT_TRUE(repo_.add(alpha));
  EXPECT_EQ(repo_.get_by_id(alpha_id).value().comic_count, 2);
}

// All rows but the first hold one value that its field cannot take: a port above 65535, a text as
// time, a flag beyond 32 bits, a blob as password. Such a row is dropped on its own, and the rest
// of the list is still returned.
TEST_F(SourceRepositoryTest, RowsThatDoNotFitAreLeftOutAndUnknownKindsReadAsLocal) {
  // The kind is matched with regard to case, so 'SMB' is unknown and reads as Local, while the
  // port of the same row is kept.
  insert_raw(db_, "upper", "'Upper', '/u', 1, 1, 'SMB', NULL, 445");
  insert_raw(db_, "far-port", "'Far', '/f', 1, 1, 'ftp', NULL, 70000");
  insert_raw(db_, "text-time", "'Text', '/t', 'yesterday', 1, 'local', NULL, NULL");
  // 4294967296 is 2^32; cut down to 32 bits it would be 0 and pass for a disabled source.
  insert_raw(db_, "huge-flag", "'Huge', '/h', 1, 4294967296, 'local', NULL, NULL");
  insert_raw(db_, "blob-pw", "'Blob', '/p', 1, 1, 'smb', x'00', NULL");

  const auto all = repo_.get_all();
  ASSERT_THAT(field_values(all, &Source::name), ElementsAre("Upper"));
  EXPECT_EQ(all[0].source_type, SourceType::Local);
  EXPECT_EQ(all[0].port, 445);
  EXPECT_THAT(field_values(repo_.get_enabled(), &Source::name), ElementsAre("Upper"));
  for (const char* id : {"far-port", "text-time", "huge-flag", "blob-pw"}) {
    EXPECT_EQ(repo_.get_by_id(id), std::nullopt) << id;
  }
  // Made after the damaged rows were read, so that it shows just the lookup of an absent id, which
  // logs nothing.
  LogCapture capture;
  EXPECT_EQ(repo_.get_by_id("never-stored"), std::nullopt);
  EXPECT_TRUE(capture.lines().empty());
}

TEST_F(SourceRepositoryTest, AddRefusesAStoredPathOrIdAndUpdateKeepsAddedTimeAndBookmark) {
  Source s = source_named("Share", "smb://nas/comics");
  s.security_bookmark = std::vector<std::uint8_t>{1, 2, 3};
  ASSERT_TRUE(repo_.add(s));
  auto twice = repo_.add(s);
  ASSERT_FALSE(twice);
  // The text stops at "sources." because the id and the path both clash here, and which of them
  // SQLite names is left open. The next case has a new id, so there the path is certain.
  EXPECT_THAT(twice.error(), HasSubstr("Failed to add source: UNIQUE constraint failed: sources."));
  auto same_path = repo_.add(source_named("Other", "smb://nas/comics"));
  ASSERT_FALSE(same_path);
  EXPECT_EQ(same_path.error(), "Failed to add source: UNIQUE constraint failed: sources.path");
  EXPECT_EQ(scalar(db_, "SELECT COUNT(*) FROM sources"), "1");

  // Mixes fields that update writes, such as name, kind, port and last scan time, with two it must
  // leave alone: added_time and security_bookmark.
  Source changed = s;
  changed.name = "Renamed";
  changed.added_time += std::chrono::hours(24);
  changed.security_bookmark = std::vector<std::uint8_t>{9};
  changed.last_scan_time = s.added_time;
  changed.source_type = SourceType::Smb;
  changed.port = 1445;
  ASSERT_TRUE(repo_.update(changed));
  const Source read = repo_.get_by_id(s.id).value();
  EXPECT_EQ(read.name, "Renamed");
  EXPECT_EQ(read.source_type, SourceType::Smb);
  EXPECT_EQ(read.port, 1445);
  EXPECT_EQ(read.last_scan_time, s.added_time);
  EXPECT_EQ(read.added_time, s.added_time);
  EXPECT_EQ(read.security_bookmark, s.security_bookmark);

  // Updating or deleting an id that isn't stored counts as success. The dumps of the whole table
  // before and after show that no other row was touched.
  const auto before = testing::query(db_, "SELECT * FROM sources");
  Source stranger = source_named("Stranger", "/nowhere");
  EXPECT_TRUE(repo_.update(stranger));
  EXPECT_TRUE(repo_.delete_source(stranger.id));
  EXPECT_EQ(testing::query(db_, "SELECT * FROM sources"), before);
}

TEST_F(SourceRepositoryTest, PasswordsAreStoredSealed) {
  // An empty password is a password and gets sealed; an absent one stays a null column.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"set", "s3cret:with@odd/chars"}, {"empty", ""}, {"absent", std::nullopt}};
  for (const auto& [name, password] : cases) {
    Source s = source_named(name, std::string("ftp://host/") + name);
    s.source_type = SourceType::Ftp;
    s.username = "user";
    s.password = password;
    ASSERT_TRUE(repo_.add(s));
    const Source read = repo_.get_by_id(s.id).value();
    EXPECT_EQ(read.password, password) << name;
    EXPECT_EQ(read.undecryptable_password, std::nullopt);
    const std::string stored = stored_password(s.id);
    if (!password) {
      EXPECT_EQ(stored, "NULL");
      continue;
    }
    EXPECT_NE(stored, *password);
    auto sealed = platform::text::base64_decode(stored);
    ASSERT_TRUE(sealed) << stored;
    // Sealing adds a fixed 28 bytes: the empty password decodes to 28 bytes and the 21-character
    // one to 49.
    EXPECT_EQ(sealed->size(), password->size() + 28);
  }
}

// A stored text that cannot be a sealed one is taken as the password itself. "abcd1234" decodes to
// 6 bytes, fewer than the 28 that sealing alone adds.
TEST_F(SourceRepositoryTest, PasswordsStoredInClearByOthersReadAsThemselves) {
  // "abcd1234" is valid base64 but far too short to be sealed; the others are not base64.
  for (const char* plain :
       {"abcd1234", "hunter2", "a long legacy password of more than 28 bytes"}) {
    // The id and path are the same in each round, so the previous row has to go first.
    exec(db_, "DELETE FROM sources");
    insert_raw(db_, "legacy", "'Legacy', '/l', 1, 1, 'smb', NULL, NULL");
    exec(db_, "UPDATE sources SET password = ?1", std::string(plain));
    EXPECT_EQ(repo_.get_by_id("legacy").value().password, plain);
  }
}

TEST_F(SourceRepositoryTest, APasswordSealedUnderAnotherKeySurvivesUpdate) {
  Source s = source_named("NAS", "smb://nas/share");
  s.source_type = SourceType::Smb;
  s.username = "reader";
  s.password = "the real password";
  // Another repository, with another key, writes to the same database; repo_ can then see the row
  // but not open its password.
  ASSERT_TRUE(SourceRepository(db_, cipher_of(2)).add(s));
  const std::string sealed_elsewhere = stored_password(s.id);

  LogCapture capture;
  Source read = repo_.get_by_id(s.id).value();
  EXPECT_EQ(read.password, std::nullopt) << "the sealed text is never used as the password";
  EXPECT_EQ(read.undecryptable_password, sealed_elsewhere);
  EXPECT_TRUE(capture.contains(
      fmt::format("WARN {}: password of source {} cannot be decrypted", kTarget, s.id)));
  EXPECT_EQ(repo_.get_all().at(0).undecryptable_password, sealed_elsewhere);

  // A scan's update writes the stored text back as it was.
  read.last_scan_time = read.added_time;
  // password is absent here, so update falls back on the undecryptable text. Writing null instead
  // would lose the password for whoever holds the other key.
  ASSERT_TRUE(repo_.update(read));
  EXPECT_EQ(stored_password(s.id), sealed_elsewhere);
  EXPECT_EQ(SourceRepository(db_, cipher_of(2)).get_by_id(s.id).value().password,
            "the real password");

  // A password the user types replaces it.
  read.password = "typed anew";
  // read still carries the undecryptable text, so this also shows that a password which is set
  // takes precedence over it.
  ASSERT_TRUE(repo_.update(read));
  EXPECT_NE(stored_password(s.id), sealed_elsewhere);
  EXPECT_EQ(repo_.get_by_id(s.id).value().password, "typed anew");
  for (const auto& line : capture.lines()) {
    EXPECT_THAT(line, ::testing::Not(HasSubstr("real password")));
    EXPECT_THAT(line, ::testing::Not(HasSubstr("typed anew")));
  }
}

TEST_F(SourceRepositoryTest, ACipherFailureWritesNothing) {
  // Building the repository succeeds although its key source fails; the error surfaces when a
  // password has to be sealed.
  SourceRepository broken(
      db_, std::make_shared<LazyPasswordCipher>([]() -> std::expected<AesGcmCipher, std::string> {
        return std::unexpected(std::string("failed to generate random master key"));
      }));
  Source s = source_named("S", "smb://s/x");
  s.username = "u";
  s.password = "p";
  auto added = broken.add(s);
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error(), "Failed to add source: failed to generate random master key");
  EXPECT_EQ(scalar(db_, "SELECT COUNT(*) FROM sources"), "0");

  // Stored through the working repository, so that the failing update has a row it could damage.
  // Neither the new name nor a changed password may reach the table.
  ASSERT_TRUE(repo_.add(s));
  const std::string stored = stored_password(s.id);
  s.name = "Renamed";
  auto updated = broken.update(s);
  ASSERT_FALSE(updated);
  EXPECT_EQ(updated.error(), "Failed to update source: failed to generate random master key");
  EXPECT_EQ(scalar(db_, "SELECT name FROM sources"), "S");
  EXPECT_EQ(stored_password(s.id), stored);
}

}  // namespace
}  // namespace tolvane::persistence::repositories
