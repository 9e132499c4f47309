#include "persistence/database/database.hpp"

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "domain/entities/comic.hpp"
#include "persistence/repositories/comic_repository.hpp"
#include "platform/logging/log_capture.hpp"
#include "persistence/testing/test_database.hpp"

namespace tolvane::persistence::database {
namespace {

using testing::kComicColumns;
using testing::kIndexes;
using testing::kSourceColumns;
using testing::kTables;

using domain::entities::Comic;
using platform::logging::LogCapture;
using repositories::ComicRepository;
using testing::column;
using testing::exec;
using testing::open_database;
using testing::query;
using testing::scalar;
using ::testing::StartsWith;
using testing::TempDir;

// Sorted by name because the result is compared as a whole vector with a list kept in the same
// order.
std::vector<std::string> tables(const Database& db) {
  return column(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
}
// Leaves out the indexes SQLite creates by itself for PRIMARY KEY and UNIQUE constraints, so the
// expected list holds only the explicitly created ones.
std::vector<std::string> indexes(const Database& db) {
  return column(db,
                "SELECT name FROM sqlite_master WHERE type = 'index' "
                "AND name NOT LIKE 'sqlite_autoindex_%' ORDER BY name");
}
std::vector<std::string> columns(const Database& db, const std::string& table) {
  return column(db, "SELECT name FROM pragma_table_info(?1)", table);
}

TEST(DatabaseOpen, NewFileInMissingFolderGetsTheWholeSchema) {
  TempDir dir;
  const auto path = dir.path() / "a" / "b" / "tolvane.db";
  // Starts before the open so that the migration message falls inside the capture.
  LogCapture capture;
  const Database db = open_database(path);
  EXPECT_TRUE(std::filesystem::is_regular_file(path));
  EXPECT_EQ(scalar(db, "PRAGMA user_version"), "5");
  EXPECT_EQ(tables(db), kTables);
  EXPECT_EQ(indexes(db), kIndexes);
  EXPECT_EQ(columns(db, "sources"), kSourceColumns);
  EXPECT_EQ(columns(db, "comics"), kComicColumns);
  // Foreign key enforcement, the busy timeout, the cache size and the sync level belong to the
  // connection, not to the file, so they must be read through this handle. A negative cache size
  // is in KiB: -16384 means 16 MiB.
  EXPECT_EQ(scalar(db, "PRAGMA foreign_keys"), "1");
  EXPECT_EQ(scalar(db, "PRAGMA busy_timeout"), "5000");
  EXPECT_EQ(scalar(db, "PRAGMA cache_size"), "-16384");
  EXPECT_EQ(scalar(db, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(scalar(db, "PRAGMA synchronous"), "1");  // NORMAL
  EXPECT_TRUE(capture.contains(
      "INFO tolvane_persistence::database::connection: Database migrations completed"));
}

TEST(DatabaseOpen, ReopeningChangesNothing) {
  TempDir dir;
  const auto path = dir.path() / "tolvane.db";
  testing::Rows schema_before;
  {
    // This handle must be gone at the end of the block: the last connection to close is what
    // removes the log file, and the second open below has to start from a closed database.
    const Database db = open_database(path);
    exec(db, "INSERT INTO sources (id, name, path, added_time) VALUES ('s', 'n', '/p', 1)");
    schema_before = query(db, "SELECT type, name, sql FROM sqlite_master ORDER BY name");
    EXPECT_TRUE(std::filesystem::exists(path.string() + "-wal"));
  }
  // Closing folds the write-ahead log back into the file.
  EXPECT_FALSE(std::filesystem::exists(path.string() + "-wal"));
  // Created after the first open, so the single completion message counted below belongs to the
  // second one: it is logged even when the schema is already current.
  LogCapture capture;
  const Database db = open_database(path);
  EXPECT_EQ(query(db, "SELECT type, name, sql FROM sqlite_master ORDER BY name"), schema_before);
  EXPECT_EQ(scalar(db, "PRAGMA user_version"), "5");
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM sources"), "1");
  EXPECT_EQ(capture.count("Database migrations completed"), 1u);
}

TEST(DatabaseOpen, WithoutAWriteAheadLogTheJournalAndFullSyncingStay) {
  LogCapture capture;
  // A memory database cannot use write-ahead logging, so asking for it leaves the mode at
  // "memory". The schema version must still be reached.
  const Database db = open_database(":memory:");
  EXPECT_EQ(scalar(db, "PRAGMA journal_mode"), "memory");
  EXPECT_EQ(scalar(db, "PRAGMA synchronous"), "2");  // FULL
  EXPECT_EQ(scalar(db, "PRAGMA user_version"), "5");
  EXPECT_TRUE(capture.contains("Database keeps its rollback journal: journal mode memory"));
}

TEST(DatabaseOpen, FailuresNameTheStep) {
  TempDir dir;
  std::ofstream(dir.path() / "plain-file") << "not a folder";
  std::ofstream(dir.path() / "garbage.db") << std::string(4096, 'x');

  struct Case {
    const char* label;
    std::string path;
    const char* expected_start;
  };
  // The cases fail at successive steps: creating the folder, opening the file, migrating. SQLite
  // does not read a file's header on opening it, so the garbage file gets as far as the first
  // migration access. The NUL is added as a one-character string because a literal containing it
  // would be cut off there.
  const Case cases[] = {
      // Root passes every permission check, but not this one.
      {"parent is a regular file", (dir.path() / "plain-file" / "sub" / "tolvane.db").string(),
       "Failed to create database directory: "},
      {"NUL in the path", (dir.path() / "bad").string() + std::string(1, '\0') + "x.db",
       "Failed to open database: "},
      {"not a database", (dir.path() / "garbage.db").string(),
       "Migration failed: file is not a database"},
  };
  for (const auto& c : cases) {
    const auto db = Database::open(c.path);
    ASSERT_FALSE(db.has_value()) << c.label;
    EXPECT_THAT(db.error(), StartsWith(c.expected_start)) << c.label;
  }
}

TEST(DatabaseForeignKeys, DeclaredReferencesAndPlainColumns) {
  TempDir dir;
  const Database db = open_database(dir.path() / "tolvane.db");
  exec(db, "INSERT INTO sources (id, name, path, added_time) VALUES ('s', 'n', '/p', 1)");
  exec(db, "INSERT INTO archive_passwords (id, ciphertext, created_at) VALUES ('p', x'00', 1)");
  for (const char* id : {"c1", "c2"}) {
    exec(db,
         "INSERT INTO comics (id, source_id, relative_path, name, added_time, password_id) "
         "VALUES (?1, 's', ?1, ?1, 1, 'p')",
         id);
  }
  exec(db, "INSERT INTO series (id, name, created_at) VALUES ('x', 'X', 1), ('y', 'Y', 1)");
  exec(db,
       "INSERT INTO series_comics (series_id, comic_id) "
       "VALUES ('x', 'c1'), ('x', 'c2'), ('y', 'c2')");
  exec(db, "INSERT INTO reading_sessions (id, comic_id, date) VALUES ('r', 'c1', '2026-01-01')");
  exec(db, "INSERT INTO reader_bookmarks VALUES ('b', 'c1', 'ch', 'img', 'thumb', 1)");

  // Deleting the password clears the reference in both comics and keeps the rows.
  exec(db, "DELETE FROM archive_passwords WHERE id = 'p'");
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM comics WHERE password_id IS NULL"), "2");

  exec(db, "DELETE FROM comics WHERE id = 'c1'");
  EXPECT_EQ(query(db, "SELECT series_id, comic_id FROM series_comics ORDER BY 1, 2"),
            (testing::Rows{{"x", "c2"}, {"y", "c2"}}));
  // Sessions and bookmarks hold the comic's id as a plain column, so they outlive the comic,
  // unlike the series link checked above.
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM reading_sessions WHERE comic_id = 'c1'"), "1");
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM reader_bookmarks WHERE comic_id = 'c1'"), "1");

  exec(db, "DELETE FROM series WHERE id = 'x'");
  EXPECT_EQ(query(db, "SELECT series_id, comic_id FROM series_comics"),
            (testing::Rows{{"y", "c2"}}));

  // A comic's source is a plain column as well: c2, the one comic left, stays after its source is
  // deleted.
  exec(db, "DELETE FROM sources WHERE id = 's'");
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM comics"), "1");

  // Runs on the connection directly because the exec helper would turn the expected errors into
  // test failures. Each insert pairs one existing id with a missing one, so the two references are
  // tested separately.
  auto locked = lock_connection(db);
  ASSERT_TRUE(locked.has_value());
  for (const char* sql :
       {"INSERT INTO series_comics (series_id, comic_id) VALUES ('y', 'nope')",
        "INSERT INTO series_comics (series_id, comic_id) VALUES ('nope', 'c2')"}) {
    const auto done = (*locked)->execute(sql);
    ASSERT_FALSE(done.has_value()) << sql;
    EXPECT_EQ(done.error(), "FOREIGN KEY constraint failed");
  }
}

TEST(DatabaseLock, AnExceptionInsideAnOperationPoisonsTheHandleForGood) {
  TempDir dir;
  const Database db = open_database(dir.path() / "tolvane.db");
  const ComicRepository comics(db);
  ASSERT_TRUE(comics.insert_many({Comic::create("s", "a", "A")}).has_value());

  // A failure returned as a value leaves the handle usable.
  ASSERT_FALSE(comics.insert_many({Comic::create("s", "a", "A")}).has_value());
  ASSERT_EQ(comics.get_all().size(), 1u);

  // The exception has to leave the block while the lock is held: unwinding through the held lock
  // is what sets the mark.
  try {
    auto locked = lock_connection(db);
    ASSERT_TRUE(locked.has_value());
    static_cast<void>((*locked)->execute("UPDATE comics SET name = 'half-done'"));
    throw std::runtime_error("conversion blew up");
  } catch (const std::runtime_error&) {
  }

  const Database copy = db;  // every copy shares the mark
  // The second attempt shows that a refused lock does not clear the mark.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const auto locked = lock_connection(copy);
    ASSERT_FALSE(locked.has_value());
    EXPECT_EQ(locked.error(), "poisoned lock: another task failed inside");
  }
  LogCapture capture;
  // One comic is stored, yet the read gives an empty list: reads report the failure only in the
  // log, while the writes below return it.
  EXPECT_TRUE(comics.get_all().empty());
  EXPECT_TRUE(capture.contains(
      "ERROR tolvane_persistence::repositories::comic_repo: Failed to get database connection: "
      "poisoned lock: another task failed inside"));
  EXPECT_FALSE(comics.get_by_id("anything").has_value());
  EXPECT_TRUE(comics.get_recent(50).empty());
  const auto written = comics.delete_comic("x");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), "poisoned lock: another task failed inside");
  // Even an empty batch fails, so having nothing to insert does not bypass the lock.
  const auto batch = comics.insert_many({});
  ASSERT_FALSE(batch.has_value());
  EXPECT_EQ(batch.error(), "poisoned lock: another task failed inside");
}

// Triggers stand in for any failure that hits one item of a batch in the middle.
TEST(DatabaseBatch, TheSecondItemFailingRollsBackTheFirst) {
  TempDir dir;
  const Database db = open_database(dir.path() / "tolvane.db");
  const ComicRepository comics(db);
  const Comic stored = Comic::create("s", "taken", "Stored");
  ASSERT_TRUE(comics.insert_many({stored}).has_value());

  const auto inserted = comics.insert_many({Comic::create("s", "first", "First"),
                                            Comic::create("s", "taken", "Clash"),
                                            Comic::create("s", "third", "Third")});
  ASSERT_FALSE(inserted.has_value());
  EXPECT_EQ(inserted.error(),
            "Failed to insert: UNIQUE constraint failed: comics.source_id, comics.relative_path");
  EXPECT_EQ(column(db, "SELECT relative_path FROM comics"), std::vector<std::string>{"taken"});

  const Comic a = Comic::create("s", "a", "A");
  const Comic b = Comic::create("s", "b", "B");
  ASSERT_TRUE(comics.insert_many({a, b}).has_value());
  // The id is pasted into the text because SQLite allows no bound parameters in a trigger.
  // RAISE(ABORT) undoes only the statement that fired it and keeps the transaction open, so the
  // change to a disappears only if the repository rolls the batch back.
  exec(db, "CREATE TRIGGER refuse_b_update BEFORE UPDATE ON comics WHEN old.id = '" + b.id +
               "' BEGIN SELECT RAISE(ABORT, 'refused update'); END");
  exec(db, "CREATE TRIGGER refuse_b_delete BEFORE DELETE ON comics WHEN old.id = '" + b.id +
               "' BEGIN SELECT RAISE(ABORT, 'refused delete'); END");

  const auto thumbnails = comics.update_thumbnails({{"/t/a.webp", a.id}, {"/t/b.webp", b.id}});
  ASSERT_FALSE(thumbnails.has_value());
  EXPECT_EQ(thumbnails.error(), "Failed to update thumbnail: refused update");
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM comics WHERE thumbnail_path IS NOT NULL"), "0");

  const auto deleted = comics.delete_many({a.id, b.id});
  ASSERT_FALSE(deleted.has_value());
  EXPECT_EQ(deleted.error(), "refused delete");
  // The stored comic, a and b: the deletion of a was undone when b was refused.
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM comics"), "3");

  // The cached statements work again after the failures.
  exec(db, "DROP TRIGGER refuse_b_update");
  exec(db, "DROP TRIGGER refuse_b_delete");
  ASSERT_TRUE(comics.update_thumbnails({{"/t/a.webp", a.id}, {"/t/b.webp", b.id}}).has_value());
  // An id that matches no row is not an error and does not stop the batch.
  ASSERT_TRUE(comics.delete_many({a.id, b.id, "not-stored"}).has_value());
  EXPECT_EQ(column(db, "SELECT id FROM comics"), std::vector<std::string>{stored.id});
  auto locked = lock_connection(db);
  ASSERT_TRUE(locked.has_value());
  // Autocommit is on only outside a transaction, so neither the failed batches nor the successful
  // ones left one open.
  EXPECT_TRUE((*locked)->is_autocommit());
}

TEST(DatabaseLog, SqliteMessagesReachTheLoggingFacade) {
  TempDir dir;
  const Database db = open_database(dir.path() / "tolvane.db");
  LogCapture capture;
  auto locked = lock_connection(db);
  ASSERT_TRUE(locked.has_value());
  ASSERT_FALSE((*locked)->execute("SELECT * FROM no_such_table").has_value());
  EXPECT_TRUE(
      capture.contains("DEBUG tolvane_persistence::database::connection: SQLite (1): "
                       "no such table: no_such_table"))
      << ::testing::PrintToString(capture.lines());
}

TEST(DatabaseStatementCache, EvictedStatementsArePreparedAgain) {
  TempDir dir;
  const Database db = open_database(dir.path() / "tolvane.db");
  auto locked = lock_connection(db);
  ASSERT_TRUE(locked.has_value());
  // Each n gives a different SQL text and so its own cache entry; n = 3 runs "SELECT ?1 + 3" with
  // 1 bound and must give 4, which would expose a statement returned for the wrong text. The
  // statement goes back to the cache when the lambda ends. A failed ASSERT leaves only the lambda,
  // not the test.
  const auto select = [&](std::size_t n) {
    auto statement = (*locked)->prepare_cached("SELECT ?1 + " + std::to_string(n));
    ASSERT_TRUE(statement.has_value()) << statement.error();
    ASSERT_TRUE((*statement)->bind_all(std::int64_t{1}).has_value());
    const auto stepped = (*statement)->step();
    ASSERT_TRUE(stepped.has_value() && *stepped);
    EXPECT_EQ((*statement)->row().get<std::int64_t>(0), static_cast<std::int64_t>(n + 1));
  };
  constexpr std::size_t kCapacity = Connection::kStatementCacheCapacity;
  // Counting from here keeps statements prepared during opening out of the sums.
  const std::uint64_t before = (*locked)->prepared_count();
  const auto prepared = [&] { return (*locked)->prepared_count() - before; };

  // Two more texts than the cache holds: each is prepared once, and the first two go.
  for (std::size_t n = 0; n < kCapacity + 2; ++n) select(n);
  EXPECT_EQ(prepared(), kCapacity + 2);
  // The ones kept come out again, reset, without being prepared.
  for (std::size_t n = kCapacity + 1; n >= 2; --n) select(n);
  EXPECT_EQ(prepared(), kCapacity + 2);
  // An evicted one is prepared again and pushes out the least recently given back (n = 2 was
  // given back last, so kCapacity + 1 goes).
  select(0);
  EXPECT_EQ(prepared(), kCapacity + 3);
  // Tells eviction by last use from eviction by age: 2 was the oldest entry prepared, so a
  // first-in, first-out cache would have dropped it and the count would rise here.
  select(2);
  EXPECT_EQ(prepared(), kCapacity + 3);
  select(kCapacity + 1);
  EXPECT_EQ(prepared(), kCapacity + 4);
}

}  // namespace
}  // namespace tolvane::persistence::database
