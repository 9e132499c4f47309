#pragma once

// The library database: one SQLite connection shared by every repository behind one lock.

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "persistence/database/connection.hpp"
#include "persistence/result.hpp"

namespace tolvane::persistence::database {

// The text every lock_connection gives once the handle is poisoned.
inline constexpr std::string_view kPoisonedLockText = "poisoned lock: another task failed inside";

// The schema version that Database::open brings a file to.
inline constexpr std::int32_t kSchemaVersion = 5;

namespace detail {
struct DatabaseState {
  std::unique_ptr<Connection> connection;
  std::mutex lock;
  // Set when an operation was abandoned by an exception while it held the lock; never cleared.
  std::atomic<bool> poisoned{false};
};
}  // namespace detail

class LockedConnection;

// A shared handle to the one connection. Copies share it; the connection closes with the last
// copy. Copy freely between threads; use the connection only through lock_connection.
class Database {
 public:
  // Creates the parent folders of `path`, opens or creates the file (read-write, create, URI
  // names, no SQLite mutex, busy timeout 5000 ms, foreign keys on) and brings its schema to
  // version 5. Blocks on file I/O. Every failure is one text:
  // "Failed to create database directory: {}", "Failed to open database: {}",
  // "Failed to enable foreign keys: {}", "Migration failed: {}", "Failed to read user_version: {}",
  // or a migration step's text; no handle exists then.
  [[nodiscard]] static Result<Database> open(std::string_view path);

 private:
  friend Result<LockedConnection> lock_connection(const Database&);
  explicit Database(std::shared_ptr<detail::DatabaseState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::DatabaseState> state_;
};

// The connection, held under the database lock for one operation. Move-only; the lock goes with
// it. If it goes away while an exception propagates, the database is poisoned for good.
class LockedConnection {
 public:
  LockedConnection(LockedConnection&& other) noexcept;
  LockedConnection& operator=(LockedConnection&&) = delete;
  LockedConnection(const LockedConnection&) = delete;
  LockedConnection& operator=(const LockedConnection&) = delete;
  ~LockedConnection();

  Connection& operator*() const { return *state_->connection; }
  Connection* operator->() const { return state_->connection.get(); }

 private:
  friend Result<LockedConnection> lock_connection(const Database&);
  LockedConnection(detail::DatabaseState* state, std::unique_lock<std::mutex> lock);

  detail::DatabaseState* state_;
  std::unique_lock<std::mutex> lock_;
  int uncaught_at_lock_;
};

// Waits for the lock (blocking; not re-entrant: never call it while holding a LockedConnection)
// and gives the connection. A poisoned handle releases the lock at once and gives
// "poisoned lock: another task failed inside".
[[nodiscard]] Result<LockedConnection> lock_connection(const Database& database);

}  // namespace tolvane::persistence::database
