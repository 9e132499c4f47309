// Files as older program versions left them, made by tests/fixtures/database/
// make_historic_databases.sh with the sqlite3 tool, each opened and checked.

#include <sqlite3.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "persistence/database/database.hpp"
#include "platform/logging/log_capture.hpp"
#include "persistence/testing/test_database.hpp"

namespace tolvane::persistence::database {
namespace {

using testing::kComicColumns;
using testing::kIndexes;
using testing::kSourceColumns;
using testing::kTables;

using platform::logging::LogCapture;
using testing::column;
using testing::query;
using testing::scalar;
using testing::TempDir;

// The fixture script runs once and the suite's tests share its files, so a test sees what an
// earlier one did to a file, since opening upgrades it in place. v4_without_password_id is opened
// by two tests, and whichever comes second finds it already at version 5, so checks on it must
// hold in either order.
class HistoricDatabases : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    // The script gets the target directory as its argument, quoted so that a space in the path
    // does not split it. A nonzero exit fails the set-up and prints the command, ready to be run
    // by hand.
    const std::string command = std::string("bash '") + TOLVANE_FIXTURES_DIR +
                                "/database/make_historic_databases.sh' '" + dir_->path().string() +
                                "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::string file(const std::string& name) {
    return (dir_->path() / (name + ".db")).string();
  }

  // Null outside the span between suite set-up and tear-down; file() dereferences it, so it may be
  // called from tests but not from static initialisers.
  static TempDir* dir_;
};

TempDir* HistoricDatabases::dir_ = nullptr;

struct HistoricCase {
  const char* file;
  const char* version_after;
  // Compared element by element with a result sorted by name, so the entries must be in name
  // order.
  std::vector<std::string> tables;
  std::vector<std::string> comic_columns;
  // The comic's password link after the upgrade ("NULL" when the column was just added).
  const char* password_id;
  // The one warning the open logs, if any.
  std::string warning{};
};

TEST_F(HistoricDatabases, EveryOlderVersionOpensWithItsRowsKept) {
  std::vector<std::string> v6_tables = kTables;
  // The expected list has to stay sorted by name, so the extra table goes in at index 2, third in
  // the list. The extra column is expected after the known ones.
  v6_tables.insert(v6_tables.begin() + 2, "future_notes");
  std::vector<std::string> v6_comic_columns = kComicColumns;
  v6_comic_columns.push_back("rating");

  const HistoricCase cases[] = {
      {"v0", "5", kTables, kComicColumns, "NULL"},
      {"v1", "5", kTables, kComicColumns, "NULL"},
      {"v2", "5", kTables, kComicColumns, "NULL"},
      {"v3", "5", kTables, kComicColumns, "NULL"},
      {"v4_without_password_id", "5", kTables, kComicColumns, "NULL"},
      {"v4_with_password_id", "5", kTables, kComicColumns, "p1"},
      // Newer than this program: used as it is, no step runs, one warning names both versions.
      {"v6", "6", v6_tables, v6_comic_columns, "NULL",
       "WARN tolvane_persistence::database::connection: The library database has schema version "
       "6, newer than this program's 5; it is used as it is"},
      // The version 2 columns are already there: each is skipped, not added twice.
      {"negative", "5", kTables, kComicColumns, "NULL"},
      {"half_applied_v2", "5", kTables, kComicColumns, "NULL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // A fresh capture per case keeps the counts below to the lines of this one open.
    LogCapture capture;
    auto opened = Database::open(file(c.file));
    ASSERT_TRUE(opened.has_value()) << opened.error();
    const Database& db = *opened;
    EXPECT_EQ(scalar(db, "PRAGMA user_version"), c.version_after);
    EXPECT_EQ(column(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
              c.tables);
    // The filter drops the indexes SQLite makes itself for UNIQUE and PRIMARY KEY constraints. The
    // v6 file is held to the same list as the upgraded ones.
    EXPECT_EQ(column(db,
                     "SELECT name FROM sqlite_master WHERE type = 'index' "
                     "AND name NOT LIKE 'sqlite_autoindex_%' ORDER BY name"),
              kIndexes);
    EXPECT_EQ(column(db, "SELECT name FROM pragma_table_info('sources')"), kSourceColumns);
    EXPECT_EQ(column(db, "SELECT name FROM pragma_table_info('comics')"), c.comic_columns);
    EXPECT_EQ(query(db, "SELECT id, name, path, source_type, is_enabled FROM sources"),
              (testing::Rows{{"s1", "Shelf", "/comics", "local", "1"}}));
    // query() gives cells as text and NULL as the word NULL, so an empty password link compares
    // like any other cell.
    EXPECT_EQ(query(db,
                    "SELECT id, source_id, relative_path, name, current_page, is_favorite, "
                    "password_id FROM comics"),
              (testing::Rows{{"c1", "s1", "a.cbz", "Alpha", "7", "1", c.password_id}}));
    EXPECT_EQ(query(db, "SELECT comic_id, date, duration_seconds FROM reading_sessions"),
              (testing::Rows{{"c1", "2024-01-02", "300"}}));
    // Logged once for v6 too, where no step runs.
    EXPECT_EQ(capture.count("Database migrations completed"), 1u);
    // Counts warnings whatever their text, so an extra one beside the expected warning also fails
    // the case.
    EXPECT_EQ(capture.count(" WARN "), c.warning.empty() ? 0u : 1u);
    if (!c.warning.empty()) {
      EXPECT_EQ(capture.count(c.warning), 1u);
    }
  }
}

TEST_F(HistoricDatabases, TheBookmarkOfVersion4Survives) {
  auto db = Database::open(file("v4_without_password_id"));
  ASSERT_TRUE(db.has_value()) << db.error();
  EXPECT_EQ(query(*db, "SELECT id, comic_id, chapter FROM reader_bookmarks"),
            (testing::Rows{{"b1", "c1", "ch1"}}));
}

// Reads a file behind the program's back, to see what a failed open left.
std::vector<std::string> raw_query(const std::string& path, const char* sql) {
  // An open or prepare that fails gives an empty list, the same as a query without rows, so an
  // expected empty answer means little unless another query on the file has returned something.
  // The first column must not be NULL, as a string cannot be built from a null pointer.
  sqlite3* raw = nullptr;
  std::vector<std::string> values;
  // Read-only, so looking at the file cannot change what is being checked.
  if (sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(raw, sql, -1, &stmt, nullptr) == SQLITE_OK) {
      while (sqlite3_step(stmt) == SQLITE_ROW) {
        values.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
      }
    }
    sqlite3_finalize(stmt);
  }
  // SQLite hands out a connection even when opening fails, so the close stands outside the success
  // branch.
  sqlite3_close(raw);
  return values;
}

TEST_F(HistoricDatabases, AStepThatFailsHalfWayLeavesTheFileAsItWas) {
  // The sources table has room for two of the five version 2 columns.
  const std::string path = file("column_limit");
  const auto db = Database::open(path);
  ASSERT_FALSE(db.has_value());
  EXPECT_THAT(db.error(),
              ::testing::StartsWith("Migration v2 failed (ALTER TABLE sources ADD COLUMN password "
                                    "TEXT): too many columns on "));
  EXPECT_EQ(raw_query(path, "PRAGMA user_version"), std::vector<std::string>{"1"});
  // 1998 columns plus the two that fitted make 2000, SQLite's default limit, and the third ALTER
  // fails. Finding 1998 again, with the version still 1, shows that the two successful ALTERs were
  // rolled back with the step.
  EXPECT_EQ(raw_query(path, "SELECT count(*) FROM pragma_table_info('sources')"),
            std::vector<std::string>{"1998"});
  EXPECT_TRUE(
      raw_query(path, "SELECT name FROM pragma_table_info('sources') WHERE name = 'source_type'")
          .empty());
  // The schema batch before the steps committed on its own: the tables it adds stay.
  EXPECT_EQ(raw_query(path, "SELECT name FROM sqlite_master WHERE name = 'archive_passwords'"),
            std::vector<std::string>{"archive_passwords"});
}

}  // namespace
}  // namespace tolvane::persistence::database
