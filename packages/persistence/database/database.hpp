#pragma once

// The library database: one SQLite connection shared by every repository behind one lock.

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "persistence/database/connection.hpp"
#include "persistence/result.hpp"
#include "platform/threads/poisoning_mutex.hpp"

namespace tolvane::persistence::database {

// The schema version that Database::open brings a file to.
inline constexpr std::int32_t kSchemaVersion = 5;

namespace detail {
// Poisoned when an operation was abandoned by an exception while it held the lock.
using DatabaseState = platform::threads::PoisoningMutex<std::unique_ptr<Connection>>;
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

  // Counts the writes that changed the library's rows (comics, sources, series, saved
  // passwords; not reading progress, reading time or bookmarks), made through any copy: the
  // views of those rows load them again when it has moved. Starts at 0. Any thread; never blocks.
  [[nodiscard]] std::uint64_t revision() const noexcept {
    return revision_->load(std::memory_order_acquire);
  }
  // Called by the repositories once such a write has succeeded.
  void raise_revision() const noexcept { revision_->fetch_add(1, std::memory_order_acq_rel); }

 private:
  friend Result<LockedConnection> lock_connection(const Database&);
  explicit Database(std::shared_ptr<detail::DatabaseState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::DatabaseState> state_;
  std::shared_ptr<std::atomic<std::uint64_t>> revision_ =
      std::make_shared<std::atomic<std::uint64_t>>(0);
};

// The connection, held under the database lock for one operation. Move-only; the lock goes with
// it. If it goes away while an exception propagates, the database is poisoned for good.
class LockedConnection {
 public:
  Connection& operator*() const { return **guard_; }
  Connection* operator->() const { return guard_->get(); }

 private:
  friend Result<LockedConnection> lock_connection(const Database&);
  explicit LockedConnection(detail::DatabaseState::Guard guard) : guard_(std::move(guard)) {}

  detail::DatabaseState::Guard guard_;
};

// Waits for the lock (blocking; not re-entrant: never call it while holding a LockedConnection)
// and gives the connection. A poisoned handle releases the lock at once and gives
// "poisoned lock: another task failed inside".
[[nodiscard]] Result<LockedConnection> lock_connection(const Database& database);

}  // namespace tolvane::persistence::database
