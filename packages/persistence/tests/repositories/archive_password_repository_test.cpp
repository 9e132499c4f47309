/*
 * Checks how archive passwords are sealed, stored, listed, changed and deleted in a SQLite table.
 * Most tests write through the repository and then either read back through it or look at the raw
 * rows with SQL on the same connection. Several repositories can share that one database with
 * different ciphers, which is how rows under a foreign key and failures to build a cipher are
 * produced. Times come from a queue that a test fills before it calls record_use, so the stored
 * values are exact.
 */
#include "persistence/repositories/archive_password_repository.hpp"

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "infrastructure/secrets/aes_gcm_cipher.hpp"
#include "infrastructure/secrets/lazy_password_cipher.hpp"
#include "platform/testing/field_values.hpp"
#include "persistence/testing/test_database.hpp"

namespace tolvane::persistence::repositories {
namespace {

using domain::entities::ArchivePassword;
using domain::entities::UtcDateTime;
using infrastructure::secrets::AesGcmCipher;
using infrastructure::secrets::LazyPasswordCipher;
using platform::testing::field_values;
using testing::column;
using testing::exec;
using testing::query;
using testing::scalar;

constexpr std::string_view kDecryptFailed =
    "password decryption failed: corrupted ciphertext or wrong key";

UtcDateTime at(std::int64_t seconds) {
  return domain::entities::from_unix_seconds(seconds).value();
}

// Builds a key of 32 equal bytes. The same fill gives ciphers that open each other's output, while
// different fills, such as 1 and 2, give ciphers that cannot.
std::shared_ptr<AesGcmCipher> cipher_of(std::uint8_t fill) {
  return std::make_shared<AesGcmCipher>(
      AesGcmCipher::create(std::vector<std::uint8_t>(32, fill)).value());
}

// Builds a record with a chosen id and chosen times, so that order and ties can be set up exactly.
// Without a value for used, last_used_at stays empty, which is what marks a password as never
// used.
ArchivePassword saved(std::string id, std::string password, std::int64_t created,
                      std::optional<std::int64_t> used = std::nullopt, std::int64_t count = 0) {
  ArchivePassword record;
  record.id = std::move(id);
  // Reads record.id, because the parameter id has already been moved from.
  record.label = "label of " + record.id;
  record.password = std::move(password);
  record.created_at = at(created);
  if (used) record.last_used_at = at(*used);
  record.use_count = count;
  return record;
}

class ArchivePasswordRepositoryTest : public ::testing::Test {
 protected:
  // Declaration order matters: db_ opens a file inside dir_, and repo_ works on db_ and reads the
  // clock members through this, so each must be built before what depends on it and destroyed
  // after it.
  testing::TempDir dir_;
  database::Database db_ = testing::open_database(dir_.path() / "library.db");
  // Handed out one per clock call. at() throws when the queue has run out, so a test that queues
  // nothing also fails if a method reads the clock unexpectedly.
  std::vector<UtcDateTime> clock_times_;
  std::size_t clock_calls_ = 0;
  SqliteArchivePasswordRepository repo_{db_, cipher_of(1),
                                        [this] { return clock_times_.at(clock_calls_++); }};
};

TEST_F(ArchivePasswordRepositoryTest, ListingAnEmptyTableNeverBuildsTheCipher) {
  // Counts calls of the factory, so the final check tells whether list() asked for the key
  // although there was no row to open.
  int builds = 0;
  auto lazy = std::make_shared<LazyPasswordCipher>([&] {
    ++builds;
    return AesGcmCipher::create(std::vector<std::uint8_t>(32, 1));
  });
  SqliteArchivePasswordRepository repo(db_, lazy);
  auto listed = repo.list();
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_TRUE(listed->empty());
  EXPECT_EQ(builds, 0);
}

TEST_F(ArchivePasswordRepositoryTest, AddStoresOnlyTheSealedFormAndGetOpensIt) {
  ArchivePassword record = ArchivePassword::create("my label", "hunter2");
  ASSERT_TRUE(repo_.add(record));
  const auto rows =
      query(db_,
            "SELECT typeof(ciphertext), length(ciphertext), instr(ciphertext, 'hunter2') "
            "FROM archive_passwords");
  ASSERT_EQ(rows.size(), 1u);
  // The password has 7 bytes and its sealed form 28 more, so the blob is 35 bytes long. instr
  // gives 0 when the plain text does not occur in it.
  EXPECT_EQ(rows[0], (std::vector<std::string>{"blob", std::to_string(7 + 28), "0"}));

  auto got = repo_.get(record.id);
  // Two layers can be missing: the outer one is a failed read with its error text, the inner one a
  // row that does not exist.
  ASSERT_TRUE(got && *got) << (got ? "absent" : got.error());
  // Stored times lose their sub-second part.
  record.created_at = std::chrono::floor<std::chrono::seconds>(record.created_at);
  EXPECT_EQ(**got, record);
}

TEST_F(ArchivePasswordRepositoryTest, ListOrdersUsedFirstByLastUseThenUnusedByCreation) {
  // Inserted in an order that differs from the expected one, so insertion order cannot pass by
  // accident. The used rows go by last use, 200 before 100, although their creation times are 5
  // and 1; the unused ones go by creation, 10 before 50.
  for (const auto& r : {saved("never-50", "a", 50), saved("used-100", "b", 1, 100, 1),
                        saved("never-10", "c", 10), saved("used-200", "d", 5, 200, 3)}) {
    ASSERT_TRUE(repo_.add(r));
  }
  auto listed = repo_.list();
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_THAT(field_values(*listed, &ArchivePassword::id),
              ::testing::ElementsAre("used-200", "used-100", "never-10", "never-50"));
  EXPECT_EQ((*listed)[0].password, "d");
  EXPECT_EQ((*listed)[0].use_count, 3);

  // Equal creation times fall back to the id.
  ASSERT_TRUE(repo_.add(saved("b-tie", "e", 10)));
  ASSERT_TRUE(repo_.add(saved("a-tie", "f", 10)));
  EXPECT_THAT(
      field_values(repo_.list().value(), &ArchivePassword::id),
      ::testing::ElementsAre("used-200", "used-100", "a-tie", "b-tie", "never-10", "never-50"));
}

TEST_F(ArchivePasswordRepositoryTest, OneUndecryptableRowFailsListAndGetButCanBeReplaced) {
  ASSERT_TRUE(repo_.add(saved("good", "fine", 10)));
  // Writes to the same table under another key, which leaves a row that repo_ can find but not
  // open.
  SqliteArchivePasswordRepository other_key(db_, cipher_of(2));
  ASSERT_TRUE(other_key.add(saved("foreign", "from another key", 20)));

  const std::string expected =
      "Failed to decrypt archive password foreign: " + std::string(kDecryptFailed);
  auto listed = repo_.list();
  // One bad row fails the whole list instead of being skipped, and the error names its id so that
  // the user can be told which one to replace.
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error(), expected);
  auto got = repo_.get("foreign");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), expected);
  EXPECT_EQ(repo_.get("good").value()->password, "fine");

  // Updating it seals the new password under the current key.
  ASSERT_TRUE(repo_.update("foreign", "relabelled", "typed again"));
  EXPECT_EQ(repo_.get("foreign").value()->password, "typed again");
  EXPECT_EQ(repo_.list().value().size(), 2u);

  ASSERT_TRUE(other_key.add(saved("foreign-2", "x", 30)));
  // Deleting does not decrypt either, and with the foreign row gone the list works again.
  ASSERT_TRUE(repo_.delete_password("foreign-2"));
  EXPECT_TRUE(repo_.list());
}

TEST_F(ArchivePasswordRepositoryTest, UnknownIdsAreAbsentAndWritesToThemChangeNothing) {
  ASSERT_TRUE(repo_.add(saved("kept", "pw", 10, 20, 1)));
  const auto before = query(db_, "SELECT * FROM archive_passwords");
  // One time is queued because record_use may read the clock before it finds that no row matches.
  clock_times_ = {at(99)};
  // value() throws on a failed read, so this accepts an absent row but not an error.
  EXPECT_EQ(repo_.get("missing").value(), std::nullopt);
  EXPECT_TRUE(repo_.update("missing", "l", "p"));
  EXPECT_TRUE(repo_.delete_password("missing"));
  EXPECT_TRUE(repo_.record_use("missing"));
  EXPECT_EQ(query(db_, "SELECT * FROM archive_passwords"), before);
}

TEST_F(ArchivePasswordRepositoryTest, RecordUseTwiceCountsTwoAndKeepsTheSecondTime) {
  ASSERT_TRUE(repo_.add(saved("p", "pw", 10, std::nullopt, 4)));
  // The count goes from 4 to 6, and the second time, 2000.3 s, is stored as 2000: fractions are
  // cut, not kept.
  clock_times_ = {at(1000) + std::chrono::milliseconds(700),
                  at(2000) + std::chrono::milliseconds(300)};
  ASSERT_TRUE(repo_.record_use("p"));
  ASSERT_TRUE(repo_.record_use("p"));
  const auto record = repo_.get("p").value().value();
  EXPECT_EQ(record.use_count, 6);
  EXPECT_EQ(record.last_used_at, at(2000));
  EXPECT_EQ(record.created_at, at(10));
}

TEST_F(ArchivePasswordRepositoryTest, UpdateChangesLabelAndCiphertextOnly) {
  ASSERT_TRUE(repo_.add(saved("p", "same", 10, 20, 2)));
  const auto before = query(db_,
                            "SELECT hex(ciphertext), created_at, last_used_at, use_count "
                            "FROM archive_passwords");
  ASSERT_TRUE(repo_.update("p", "new label", "same"));
  const auto after = query(db_,
                           "SELECT hex(ciphertext), created_at, last_used_at, use_count, "
                           "label FROM archive_passwords");
  ASSERT_EQ(after.size(), 1u);
  EXPECT_NE(after[0][0], before[0][0]) << "a new encryption gives another blob";
  // The second query adds label at the end, so cells 1 to 3 of its row line up with cells 1 to 3
  // of the first: creation time, last use and use count.
  EXPECT_EQ((std::vector(after[0].begin() + 1, after[0].begin() + 4)),
            (std::vector(before[0].begin() + 1, before[0].end())));
  EXPECT_EQ(after[0][4], "new label");
  EXPECT_EQ(repo_.get("p").value()->password, "same");
}

TEST_F(ArchivePasswordRepositoryTest, FailuresAreTextsAndWriteNothing) {
  // A repository whose cipher can never be built. The factory's text comes back unchanged, with no
  // prefix such as the one the duplicate id gets below.
  SqliteArchivePasswordRepository broken(
      db_, std::make_shared<LazyPasswordCipher>([]() -> std::expected<AesGcmCipher, std::string> {
        return std::unexpected(std::string("failed to get machine uid: none"));
      }));
  auto added = broken.add(saved("x", "pw", 1));
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error(), "failed to get machine uid: none");
  EXPECT_EQ(scalar(db_, "SELECT COUNT(*) FROM archive_passwords"), "0");

  ASSERT_TRUE(repo_.add(saved("dup", "pw", 1)));
  auto duplicate = repo_.add(saved("dup", "other", 2));
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error(),
            "Failed to add archive password: UNIQUE constraint failed: archive_passwords.id");
  auto update = broken.update("dup", "l", "p");
  ASSERT_FALSE(update);
  EXPECT_EQ(update.error(), "failed to get machine uid: none");
  // Covers both refusals above: neither the duplicate add nor the update without a cipher has
  // replaced the stored password.
  EXPECT_EQ(repo_.get("dup").value()->password, "pw");

  // A value of the wrong storage class fails the read with the column it is in.
  exec(db_,
       "INSERT INTO archive_passwords (id, label, ciphertext, created_at) "
       "VALUES ('bad', '', x'00', 'yesterday')");
  auto listed = repo_.list();
  ASSERT_FALSE(listed);
  // Indexes count from 0, so 3 is the fourth column read. The error concerns the column, not the
  // one-byte blob that no key could open, so the row is read in full before anything is decrypted.
  // get() puts its own prefix before the same text; list() does not.
  EXPECT_EQ(listed.error(), "Invalid column type TEXT at index: 3, name: created_at");
  auto got = repo_.get("bad");
  ASSERT_FALSE(got);
  EXPECT_EQ(
      got.error(),
      "Failed to get archive password: Invalid column type TEXT at index: 3, name: created_at");
}

TEST_F(ArchivePasswordRepositoryTest, DeletingUnlinksTheComicsThatUsedIt) {
  ASSERT_TRUE(repo_.add(saved("p", "pw", 1)));
  exec(db_,
       "INSERT INTO comics (id, source_id, relative_path, name, added_time, password_id) "
       "VALUES ('c', 's', 'a.cbz', 'a', 0, 'p')");
  ASSERT_TRUE(repo_.delete_password("p"));
  // The comic itself stays and loses just its link.
  EXPECT_EQ(column(db_, "SELECT password_id FROM comics"), std::vector<std::string>{"NULL"});
  EXPECT_EQ(repo_.list().value().size(), 0u);
}

}  // namespace
}  // namespace tolvane::persistence::repositories
