#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "persistence/database/database.hpp"
#include "persistence/database/transaction.hpp"
#include "persistence/result.hpp"

namespace tolvane::persistence::database {

// One write statement, prepared for this call, under the lock; the values bound to ?1, ?2, ...
// Result: the number of rows changed. Failures: the lock's text, or `failure_prefix` followed by
// SQLite's message. Blocks on the lock.
template <typename... Args>
[[nodiscard]] Result<std::int64_t> write_one(const Database& database, std::string_view sql,
                                             std::string_view failure_prefix, const Args&... args) {
  auto locked = lock_connection(database);
  if (!locked) return std::unexpected(std::move(locked.error()));
  auto changed = (*locked)->execute(sql, args...);
  if (!changed) return std::unexpected(std::string(failure_prefix) + changed.error());
  return *changed;
}

// As write_one, for a write whose count of changed rows does not matter.
template <typename... Args>
[[nodiscard]] Result<void> write_without_count(const Database& database, std::string_view sql,
                                               std::string_view failure_prefix,
                                               const Args&... args) {
  auto changed = write_one(database, sql, failure_prefix, args...);
  if (!changed) return std::unexpected(std::move(changed.error()));
  return {};
}

// Writes many rows as one deferred transaction: takes the lock, begins, prepares `sql` once
// through the statement cache and, for each item in order, binds it with `bind_item`
// (Statement&, const Item&) -> Result<void> and runs the statement. The
// first failure stops the batch and rolls it back, so no item stays written. Failures: the
// lock's text; SQLite's message alone for BEGIN, the prepare and COMMIT; `item_failure_prefix`
// followed by SQLite's message for an item. Blocks for the whole batch.
template <typename Items, typename BindItem>
[[nodiscard]] Result<void> write_batch(const Database& database, std::string_view sql,
                                       const Items& items, std::string_view item_failure_prefix,
                                       BindItem&& bind_item) {
  auto locked = lock_connection(database);
  if (!locked) return std::unexpected(std::move(locked.error()));
  auto transaction = Transaction::begin(**locked, TransactionKind::Deferred);
  if (!transaction) return std::unexpected(std::move(transaction.error()));
  {
    auto statement = (*locked)->prepare_cached(sql);
    if (!statement) return std::unexpected(std::move(statement.error()));
    for (const auto& item : items) {
      (*statement)->reset();
      auto done = bind_item(**statement, item);
      if (done) done = (*statement)->run();
      if (!done) return std::unexpected(std::string(item_failure_prefix) + done.error());
    }
  }
  return transaction->commit();
}

// `written` as it came; a success first raises the database's revision. For the writes of the
// rows the library's views show.
template <typename T>
[[nodiscard]] Result<T> raising_revision(const Database& database, Result<T> written) {
  if (written) database.raise_revision();
  return written;
}

}  // namespace tolvane::persistence::database
