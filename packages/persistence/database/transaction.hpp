#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "persistence/result.hpp"

namespace tolvane::persistence::database {

class Connection;

enum class TransactionKind : std::uint8_t {
  // Takes the file's write lock at the first write.
  Deferred,
  // Takes it at once, so a writer waits (up to the busy timeout) before doing anything.
  Immediate,
};

// An open transaction on a locked connection. Rolled back when it goes away without a
// successful commit (a failed ROLLBACK is logged and otherwise dropped: SQLite has then already
// ended the transaction or will end it with the connection).
class Transaction {
 public:
  // Failure: SQLite's message.
  [[nodiscard]] static Result<Transaction> begin(Connection& connection, TransactionKind kind);

  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  // Failure: SQLite's message; the transaction is then rolled back when this goes away.
  [[nodiscard]] Result<void> commit();

 private:
  explicit Transaction(Connection* connection) : connection_(connection) {}
  Connection* connection_;
};

}  // namespace tolvane::persistence::database
