#include "persistence/database/database.hpp"

#include <sqlite3.h>

#include <filesystem>
#include <system_error>

#include "persistence/database/migrations.hpp"
#include "persistence/result.hpp"
#include "platform/logging/log.hpp"

namespace tolvane::persistence::database {
namespace {

using namespace tolvane::platform::logging;

constexpr std::string_view kLogTarget = "tolvane_persistence::database::connection";
constexpr int kOpenFlags =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
static_assert(kOpenFlags == 0x8046);
constexpr int kBusyTimeoutMs = 5000;
constexpr std::string_view kCacheSizePragma = "PRAGMA cache_size = -16384";  // KiB

// The journal mode SQLite reports after the switch; it keeps the old one where WAL cannot work.
Result<std::string> set_journal_mode_wal(Connection& connection) {
  auto statement = connection.prepare("PRAGMA journal_mode = WAL");
  if (!statement) return std::unexpected(std::move(statement.error()));
  const auto stepped = statement->step();
  if (!stepped) return std::unexpected(stepped.error());
  std::string mode;
  if (!*stepped || !statement->row().read(0, mode)) return std::unexpected("no journal mode");
  return mode;
}

// Every read of an encrypted page records the password's use and reading progress is saved as
// pages turn: in the default rollback journal each of those commits waits for several flushes
// to the disk, on a blocking thread that holds the one connection. With write-ahead logging and
// NORMAL syncing a commit waits for none; a power cut can lose the last commits, never the file.
// Where the log cannot be used (an in-memory database, a file system without shared memory) the
// journal and its full syncing stay.
void use_write_ahead_log(Connection& connection) {
  const auto mode = set_journal_mode_wal(connection);
  if (!mode || *mode != "wal") {
    log_info(kLogTarget, "Database keeps its rollback journal: {}",
             mode ? "journal mode " + *mode : mode.error());
    return;
  }
  if (auto normal = connection.execute("PRAGMA synchronous = NORMAL"); !normal) {
    log_warn(kLogTarget, "Database commits keep full syncing: {}", normal.error());
  }
}

// Constraint violations, missing tables and the like reach the caller as failure values, so
// SQLite's own report of them is only detail; damage to the file or misuse is not.
Level level_of_sqlite_code(int code) {
  switch (code & 0xFF) {
    case SQLITE_WARNING:
      return Level::Warn;
    case SQLITE_NOTICE:
      return Level::Info;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_IOERR:
    case SQLITE_FULL:
    case SQLITE_NOMEM:
    case SQLITE_MISUSE:
      return Level::Error;
    default:
      return Level::Debug;
  }
}

void on_sqlite_log(void*, int code, const char* message) {
  // Called by SQLite from inside its own calls: it must not call back into SQLite.
  log(level_of_sqlite_code(code), kLogTarget, "SQLite ({}): {}", code,
      message != nullptr ? message : "");
}

// SQLite accepts its log hook only before its first initialisation, so this runs before any
// connection opens.
void route_sqlite_log_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    const int rc = sqlite3_config(SQLITE_CONFIG_LOG, &on_sqlite_log, nullptr);
    if (rc != SQLITE_OK) {
      log_warn(kLogTarget, "SQLite messages are not logged: SQLite was set up before ({})",
               sqlite3_errstr(rc));
    }
  });
}

}  // namespace

Result<Database> Database::open(std::string_view path) {
  route_sqlite_log_once();

  if (path.find('\0') != std::string_view::npos) {
    return std::unexpected("Failed to open database: the path contains a NUL character");
  }
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) {
    std::error_code error;
    std::filesystem::create_directories(parent, error);
    if (error) return std::unexpected("Failed to create database directory: " + error.message());
  }

  auto connection = Connection::open(std::string(path), kOpenFlags);
  if (!connection) return std::unexpected("Failed to open database: " + connection.error());
  (*connection)->set_busy_timeout(kBusyTimeoutMs);
  if (auto foreign_keys = (*connection)->execute("PRAGMA foreign_keys = 1"); !foreign_keys) {
    return std::unexpected("Failed to enable foreign keys: " + foreign_keys.error());
  }
  use_write_ahead_log(**connection);

  Database database(std::make_shared<detail::DatabaseState>(std::move(*connection)));
  {
    auto locked = lock_connection(database);
    if (!locked) return std::unexpected(std::move(locked.error()));
    Connection& conn = **locked;
    if (auto batch = run_schema_batch(conn); !batch) return std::unexpected(batch.error());
    const auto version = read_user_version(conn);
    if (!version) return std::unexpected("Failed to read user_version: " + version.error());
    if (*version > kSchemaVersion) {
      // Opened all the same, but a newer program may have changed what these repositories read.
      log_warn(kLogTarget,
               "The library database has schema version {}, newer than this program's {}; it is "
               "used as it is",
               *version, kSchemaVersion);
    }
    if (auto migrated = run_migrations(conn, *version); !migrated) {
      return std::unexpected(migrated.error());
    }
    log_info(kLogTarget, "Database migrations completed");
    // The library lists sort every comic by name on the UI thread; with SQLite's default 2 MiB
    // cache a sort of ten thousand rows spills to temporary files and takes twice as long.
    if (auto cache = conn.execute(kCacheSizePragma); !cache) {
      return std::unexpected("Failed to open database: " + cache.error());
    }
  }
  return database;
}

Result<LockedConnection> lock_connection(const Database& database) {
  auto guard = database.state_->lock();
  if (!guard) return std::unexpected(std::string(guard.error().text()));
  return LockedConnection(std::move(*guard));
}

}  // namespace tolvane::persistence::database
