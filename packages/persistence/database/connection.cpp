/*
 * Wraps one SQLite handle and keeps idle prepared statements for reuse. A cached statement leaves
 * the cache while a caller holds it and returns through give_back when its CachedStatement is
 * destroyed, so two holders of the same SQL text get separate statements.
 */
#include "persistence/database/connection.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <limits>

#include "persistence/result.hpp"

namespace tolvane::persistence::database {

CachedStatement::CachedStatement(CachedStatement&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)),
      sql_(std::move(other.sql_)),
      statement_(std::move(other.statement_)) {}

CachedStatement::~CachedStatement() {
  if (owner_ == nullptr) return;
  statement_.reset();
  statement_.clear_bindings();
  owner_->give_back(std::move(sql_), std::move(statement_));
}

Result<std::unique_ptr<Connection>> Connection::open(const std::string& path, int flags) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually hands out a handle even when opening fails. The message belongs to that
    // handle, so it is copied before the close.
    std::string message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    return std::unexpected(std::move(message));
  }
  return std::unique_ptr<Connection>(new Connection(db));
}

Connection::~Connection() {
  // Members are destroyed only after this body, so without the clear the statements would still be
  // open at the close and SQLite would put it off.
  cache_.clear();
  sqlite3_close_v2(db_);
}

Result<Statement> Connection::prepare(std::string_view sql) {
  if (sql.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return std::unexpected("statement text too long");
  }
  sqlite3_stmt* stmt = nullptr;
  // The length is passed because a string_view need not end in NUL. Only the first statement of
  // the text is compiled.
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return std::unexpected(std::string(sqlite3_errmsg(db_)));
  }
  // SQLite reports success with no statement when the text holds only spaces or comments.
  if (stmt == nullptr) return std::unexpected("empty statement text");
  ++prepared_count_;
  return Statement(db_, stmt);
}

Result<CachedStatement> Connection::prepare_cached(std::string_view sql) {
  const auto hit = std::find_if(cache_.begin(), cache_.end(),
                                [&](const auto& entry) { return entry.first == sql; });
  if (hit != cache_.end()) {
    Statement statement = std::move(hit->second);
    cache_.erase(hit);
    return CachedStatement(this, std::string(sql), std::move(statement));
  }
  auto statement = prepare(sql);
  if (!statement) return std::unexpected(std::move(statement.error()));
  return CachedStatement(this, std::string(sql), std::move(*statement));
}

void Connection::give_back(std::string sql, Statement statement) {
  // With 16 entries the front one is dropped before the new one goes to the back, so the size
  // stays 16.
  if (cache_.size() >= kStatementCacheCapacity) cache_.erase(cache_.begin());
  cache_.emplace_back(std::move(sql), std::move(statement));
}

Result<void> Connection::execute_batch(const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    std::string message = error != nullptr ? error : sqlite3_errmsg(db_);
    sqlite3_free(error);
    return std::unexpected(std::move(message));
  }
  return {};
}

void Connection::set_busy_timeout(int milliseconds) {
  sqlite3_busy_timeout(db_, milliseconds);
}

std::int64_t Connection::changes() const {
  return sqlite3_changes64(db_);
}

bool Connection::is_autocommit() const {
  return sqlite3_get_autocommit(db_) != 0;
}

}  // namespace tolvane::persistence::database
