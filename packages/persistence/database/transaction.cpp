/*
 * Opens a transaction on a connection and makes sure it ends: connection_ stays set while a
 * rollback may still be owed, and the destructor acts on it.
 */
#include "persistence/database/transaction.hpp"

#include <utility>

#include "persistence/database/connection.hpp"
#include "persistence/result.hpp"
#include "platform/logging/log.hpp"

namespace tolvane::persistence::database {
namespace {
constexpr std::string_view kLogTarget = "tolvane_persistence::database::connection";
}

using namespace tolvane::platform::logging;

Result<Transaction> Transaction::begin(Connection& connection, TransactionKind kind) {
  const auto begun =
      connection.execute(kind == TransactionKind::Immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED");
  if (!begun) return std::unexpected(begun.error());
  return Transaction(&connection);
}

// Clearing the source matters in begin, whose temporary would otherwise roll back the transaction
// it has just handed over.
Transaction::Transaction(Transaction&& other) noexcept
    : connection_(std::exchange(other.connection_, nullptr)) {}

Transaction::~Transaction() {
  if (connection_ == nullptr || connection_->is_autocommit()) return;
  if (const auto rolled_back = connection_->execute("ROLLBACK"); !rolled_back) {
    log_warn(kLogTarget, "ROLLBACK failed: {}", rolled_back.error());
  }
}

Result<void> Transaction::commit() {
  const auto committed = connection_->execute("COMMIT");
  if (!committed) return std::unexpected(committed.error());
  // Cleared only on success, so a failed COMMIT still leads to a rollback in the destructor.
  connection_ = nullptr;
  return {};
}

}  // namespace tolvane::persistence::database
