#pragma once

// One SQLite connection with its cache of prepared statements. Reached only through a
// LockedConnection (database.hpp): the connection is opened without SQLite's own mutex, so the
// Database lock is what keeps two threads off it.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "persistence/database/statement.hpp"
#include "persistence/result.hpp"

namespace tolvane::persistence::database {

class Connection;

// A statement taken from the connection's cache; given back, reset and with its bindings
// cleared, when it goes away. Must not outlive the connection.
class CachedStatement {
 public:
  CachedStatement(CachedStatement&& other) noexcept;
  CachedStatement& operator=(CachedStatement&&) = delete;
  CachedStatement(const CachedStatement&) = delete;
  CachedStatement& operator=(const CachedStatement&) = delete;
  ~CachedStatement();

  Statement& operator*() { return statement_; }
  Statement* operator->() { return &statement_; }

 private:
  friend class Connection;
  CachedStatement(Connection* owner, std::string sql, Statement statement)
      : owner_(owner), sql_(std::move(sql)), statement_(std::move(statement)) {}

  Connection* owner_;
  std::string sql_;
  Statement statement_;
};

class Connection {
 public:
  // How many prepared statements the cache keeps; the least recently given back goes first.
  static constexpr std::size_t kStatementCacheCapacity = 16;

  // Opens `path` with the given SQLite open flags. Failure: SQLite's message.
  [[nodiscard]] static Result<std::unique_ptr<Connection>> open(const std::string& path, int flags);

  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  // Finalises the cached statements, then closes.
  ~Connection();

  // A statement for one call. Failure: SQLite's message.
  [[nodiscard]] Result<Statement> prepare(std::string_view sql);
  // A statement from the cache keyed by its SQL text, prepared on a miss.
  [[nodiscard]] Result<CachedStatement> prepare_cached(std::string_view sql);

  // Prepares `sql` for this call, binds the values to ?1, ?2, ... and runs it to the end.
  // Result: the number of rows it changed.
  template <typename... Args>
  [[nodiscard]] Result<std::int64_t> execute(std::string_view sql, const Args&... args) {
    auto statement = prepare(sql);
    if (!statement) return std::unexpected(std::move(statement.error()));
    if (auto bound = statement->bind_all(args...); !bound) {
      return std::unexpected(std::move(bound.error()));
    }
    if (auto ran = statement->run(); !ran) return std::unexpected(std::move(ran.error()));
    return changes();
  }

  // Runs a text of several statements without parameters (fixed schema texts only).
  [[nodiscard]] Result<void> execute_batch(const std::string& sql);

  // How long a statement waits for another process's lock on the file before it fails busy.
  void set_busy_timeout(int milliseconds);

  // Rows changed by the last finished INSERT, UPDATE or DELETE.
  [[nodiscard]] std::int64_t changes() const;
  // False while a transaction is open.
  [[nodiscard]] bool is_autocommit() const;
  // How many statements this connection has prepared: what the statement cache saves.
  [[nodiscard]] std::uint64_t prepared_count() const noexcept { return prepared_count_; }

 private:
  friend class CachedStatement;
  explicit Connection(sqlite3* db) : db_(db) {}
  void give_back(std::string sql, Statement statement);

  sqlite3* db_;
  // Most recently given back last.
  std::vector<std::pair<std::string, Statement>> cache_;
  std::uint64_t prepared_count_ = 0;
};

}  // namespace tolvane::persistence::database
