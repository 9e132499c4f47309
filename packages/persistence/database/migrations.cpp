/*
 * Creates the library's tables and brings older files up to the current schema version.
 * Database::open runs the schema batch first, then reads the stored version and passes it to
 * run_migrations; the ALTER statements rely on tables the batch has made. Each numbered step
 * commits its changes together with its version number, so an upgrade that stops halfway goes on
 * from the first unfinished step at the next open. The steps look at what already exists, which
 * lets a new file take the same path as an old one.
 */
#include "persistence/database/migrations.hpp"

#include <array>
#include <string_view>

#include <fmt/format.h>

#include "persistence/database/connection.hpp"
#include "persistence/database/database.hpp"
#include "persistence/database/transaction.hpp"
#include "persistence/result.hpp"

namespace tolvane::persistence::database {
namespace {

// Runs at every open. IF NOT EXISTS leaves an existing table exactly as it is, so a column added
// to a CREATE TABLE here reaches new files only; older ones need a migration step as well. An
// index on such a column would fail here on an old file, because this batch runs before the steps.
// The columns of versions 2 and 3 and the reader_bookmarks table are absent here and come from
// their steps even in a new file.
constexpr const char* kSchemaBatch = R"sql(
CREATE TABLE IF NOT EXISTS archive_passwords (
    id TEXT PRIMARY KEY,
    label TEXT NOT NULL DEFAULT '',
    ciphertext BLOB NOT NULL,
    created_at INTEGER NOT NULL,
    last_used_at INTEGER,
    use_count INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE IF NOT EXISTS comics (
    id TEXT PRIMARY KEY,
    source_id TEXT NOT NULL,
    relative_path TEXT NOT NULL,
    name TEXT NOT NULL,
    cover_path TEXT,
    thumbnail_path TEXT,
    current_page INTEGER NOT NULL DEFAULT 0,
    current_chapter INTEGER NOT NULL DEFAULT 0,
    read_progress INTEGER NOT NULL DEFAULT 0,
    last_read_time INTEGER,
    added_time INTEGER NOT NULL,
    is_favorite INTEGER NOT NULL DEFAULT 0,
    password_id TEXT REFERENCES archive_passwords(id) ON DELETE SET NULL,
    UNIQUE(source_id, relative_path)
);

CREATE TABLE IF NOT EXISTS sources (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    path TEXT NOT NULL UNIQUE,
    added_time INTEGER NOT NULL,
    last_scan_time INTEGER,
    is_enabled INTEGER NOT NULL DEFAULT 1
);

CREATE TABLE IF NOT EXISTS reading_sessions (
    id TEXT PRIMARY KEY,
    comic_id TEXT NOT NULL,
    date TEXT NOT NULL,
    duration_seconds INTEGER NOT NULL DEFAULT 0,
    UNIQUE(comic_id, date)
);

CREATE INDEX IF NOT EXISTS idx_comics_source ON comics(source_id);
CREATE INDEX IF NOT EXISTS idx_comics_favorite ON comics(is_favorite);
CREATE INDEX IF NOT EXISTS idx_comics_last_read ON comics(last_read_time);
-- The library's lists read every comic in name order: through this index, without a sort.
CREATE INDEX IF NOT EXISTS idx_comics_name ON comics(name);
CREATE INDEX IF NOT EXISTS idx_reading_sessions_comic ON reading_sessions(comic_id);
CREATE INDEX IF NOT EXISTS idx_reading_sessions_date ON reading_sessions(date);

CREATE TABLE IF NOT EXISTS series (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    created_at INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS series_comics (
    series_id TEXT NOT NULL,
    comic_id TEXT NOT NULL,
    sort_order INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (series_id, comic_id),
    FOREIGN KEY (series_id) REFERENCES series(id) ON DELETE CASCADE,
    FOREIGN KEY (comic_id) REFERENCES comics(id) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS series_decisions (
    series_name TEXT NOT NULL,
    comic_id TEXT NOT NULL DEFAULT '',
    decision TEXT NOT NULL,
    PRIMARY KEY (series_name, comic_id)
);
)sql";

// A bookmark is unique by comic, chapter and image together, so one image can be marked once per
// chapter of a comic.
constexpr const char* kReaderBookmarksBatch = R"sql(
CREATE TABLE IF NOT EXISTS reader_bookmarks (
    id TEXT PRIMARY KEY,
    comic_id TEXT NOT NULL,
    chapter TEXT NOT NULL,
    image_path TEXT NOT NULL,
    thumbnail_path TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    UNIQUE(comic_id, chapter, image_path)
);
CREATE INDEX IF NOT EXISTS idx_reader_bookmarks_comic ON reader_bookmarks(comic_id);
)sql";

// Repeats the definition in kSchemaBatch. After run_schema_batch the table is already there and
// this changes nothing, so the two texts must be kept alike.
constexpr const char* kArchivePasswordsBatch = R"sql(
CREATE TABLE IF NOT EXISTS archive_passwords (
    id TEXT PRIMARY KEY,
    label TEXT NOT NULL DEFAULT '',
    ciphertext BLOB NOT NULL,
    created_at INTEGER NOT NULL,
    last_used_at INTEGER,
    use_count INTEGER NOT NULL DEFAULT 0
);
)sql";

// The name in column must be the one that statement adds: has_column looks for it to decide
// whether the ALTER runs. With a mismatch, a column already present would be added again and fail
// the step.
struct AddedColumn {
  std::string_view column;
  std::string_view statement;
};

// SQLite accepts a NOT NULL column on an existing table only with a non-null default, so rows from
// before version 2 read 'local' as their source_type. The other four columns are NULL in those
// rows.
constexpr std::array<AddedColumn, 5> kVersion2Columns{{
    {"source_type", "ALTER TABLE sources ADD COLUMN source_type TEXT NOT NULL DEFAULT 'local'"},
    {"username", "ALTER TABLE sources ADD COLUMN username TEXT"},
    {"password", "ALTER TABLE sources ADD COLUMN password TEXT"},
    {"domain", "ALTER TABLE sources ADD COLUMN domain TEXT"},
    {"port", "ALTER TABLE sources ADD COLUMN port INTEGER"},
}};

constexpr AddedColumn kVersion3Column{"security_bookmark",
                                      "ALTER TABLE sources ADD COLUMN security_bookmark BLOB"};

// With foreign keys on, SQLite lets ALTER TABLE add a REFERENCES column only if its default is
// NULL. Existing comics therefore start without a password, and a NOT NULL or other default here
// would make the step fail.
constexpr AddedColumn kVersion5Column{"password_id",
                                      R"sql(ALTER TABLE comics ADD COLUMN password_id TEXT
             REFERENCES archive_passwords(id) ON DELETE SET NULL)sql"};

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Upper-case ASCII letters lie 32 below their lower-case forms: 'P' is 80 and becomes 112,
    // 'p'. Bytes outside A to Z, including those of UTF-8 sequences, are compared unchanged.
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Whether `table` has `column` (SQLite compares column names without ASCII case). A failure
// while stepping counts as "not found": the ALTER that follows then decides, inside the step's
// transaction.
Result<bool> has_column(Connection& connection, std::string_view table, std::string_view column) {
  auto statement = connection.prepare("SELECT name FROM pragma_table_info(?1)");
  if (!statement) {
    return std::unexpected(fmt::format("Failed to inspect table {}: {}", table, statement.error()));
  }
  if (auto bound = statement->bind_all(table); !bound) {
    return std::unexpected(fmt::format("Failed to read columns of {}: {}", table, bound.error()));
  }
  while (true) {
    const auto stepped = statement->step();
    if (!stepped || !*stepped) return false;
    std::string name;
    if (!statement->row().read(0, name)) continue;
    if (equals_ignoring_ascii_case(name, column)) return true;
  }
}

// Runs `body` and the version write in one transaction, rolled back on any failure.
template <typename Body>
Result<void> run_step(Connection& connection, int version, Body&& body) {
  // Begun before the body, so that the column checks, the schema changes and the version write all
  // belong to the same transaction.
  auto transaction = Transaction::begin(connection, TransactionKind::Immediate);
  if (!transaction) {
    return std::unexpected(fmt::format("Migration v{} failed: {}", version, transaction.error()));
  }
  if (auto done = body(); !done) return done;
  if (auto set = connection.execute(fmt::format("PRAGMA user_version = {}", version)); !set) {
    return std::unexpected("Failed to set user_version: " + set.error());
  }
  if (auto committed = transaction->commit(); !committed) {
    return std::unexpected(fmt::format("Migration v{} failed: {}", version, committed.error()));
  }
  return {};
}

}  // namespace

Result<void> run_schema_batch(Connection& connection) {
  // One transaction: a new file gets all of its tables or none, with one commit.
  auto transaction = Transaction::begin(connection, TransactionKind::Immediate);
  if (!transaction) return std::unexpected("Migration failed: " + transaction.error());
  // The batch stops at its first failing statement; returning before the commit gives up the
  // tables created ahead of it.
  if (auto done = connection.execute_batch(kSchemaBatch); !done) {
    return std::unexpected("Migration failed: " + done.error());
  }
  if (auto committed = transaction->commit(); !committed) {
    return std::unexpected("Migration failed: " + committed.error());
  }
  return {};
}

// A file in which the version was never set reads 0, which makes run_migrations run every step.
Result<std::int32_t> read_user_version(Connection& connection) {
  auto statement = connection.prepare("PRAGMA user_version");
  if (!statement) return std::unexpected(std::move(statement.error()));
  const auto stepped = statement->step();
  if (!stepped) return std::unexpected(stepped.error());
  if (!*stepped) return std::unexpected("PRAGMA user_version gave no row");
  std::int32_t version = 0;
  if (!statement->row().read(0, version)) {
    return std::unexpected("PRAGMA user_version gave no 32-bit integer");
  }
  return version;
}

Result<void> migrate_v2(Connection& connection) {
  return run_step(connection, 2, [&]() -> Result<void> {
    for (const auto& added : kVersion2Columns) {
      const auto present = has_column(connection, "sources", added.column);
      if (!present) return std::unexpected(present.error());
      // Columns already there are passed over one by one: if source_type and username exist, only
      // password, domain and port are added. A failure on a later column undoes the earlier ones
      // too.
      if (*present) continue;
      if (auto altered = connection.execute(added.statement); !altered) {
        return std::unexpected(
            fmt::format("Migration v2 failed ({}): {}", added.statement, altered.error()));
      }
    }
    return {};
  });
}

Result<void> migrate_v3(Connection& connection) {
  return run_step(connection, 3, [&]() -> Result<void> {
    const auto present = has_column(connection, "sources", kVersion3Column.column);
    if (!present) return std::unexpected(present.error());
    // Returning success here still lets run_step write version 3.
    if (*present) return {};
    if (auto altered = connection.execute(kVersion3Column.statement); !altered) {
      return std::unexpected("Migration v3 failed: " + altered.error());
    }
    return {};
  });
}

Result<void> migrate_v4(Connection& connection) {
  return run_step(connection, 4, [&]() -> Result<void> {
    if (auto done = connection.execute_batch(kReaderBookmarksBatch); !done) {
      return std::unexpected("Migration v4 failed: " + done.error());
    }
    return {};
  });
}

// The table and the column that refers to it arrive in one transaction. In a new file kSchemaBatch
// has already made both, so this step only records version 5.
Result<void> migrate_v5(Connection& connection) {
  return run_step(connection, 5, [&]() -> Result<void> {
    if (auto done = connection.execute_batch(kArchivePasswordsBatch); !done) {
      return std::unexpected("Migration v5 failed: " + done.error());
    }
    const auto present = has_column(connection, "comics", kVersion5Column.column);
    if (!present) return std::unexpected(present.error());
    if (*present) return {};
    if (auto altered = connection.execute(kVersion5Column.statement); !altered) {
      return std::unexpected("Migration v5 failed (comics.password_id): " + altered.error());
    }
    return {};
  });
}

Result<void> run_migrations(Connection& connection, std::int32_t stored_version) {
  using Step = Result<void> (*)(Connection&);
  struct NumberedStep {
    std::int32_t version;
    Step run;
  };
  // Must stay in ascending order. If 5 ran before 4 and 4 then failed, the file would be stored as
  // version 5 and step 4 would be skipped at every later open.
  constexpr std::array<NumberedStep, 4> kSteps{{
      {2, &migrate_v2},
      {3, &migrate_v3},
      {4, &migrate_v4},
      {5, &migrate_v5},
  }};
  // Raising kSchemaVersion without adding its step at the end stops the build. The order of the
  // other entries is not checked.
  static_assert(kSteps.back().version == kSchemaVersion);
  for (const auto& step : kSteps) {
    // A file at version 3 runs steps 4 and 5. One at version 6 runs none and keeps its number.
    if (step.version <= stored_version) continue;
    // Earlier steps stay committed: if step 4 fails on a file that began at version 1, the file
    // remains at version 3.
    if (auto done = step.run(connection); !done) return done;
  }
  return {};
}

}  // namespace tolvane::persistence::database
