#pragma once

// The schema of the library database and the numbered steps that bring an older file to the
// current version. Used by Database::open on its locked connection.
//
// Each step runs with its user_version write in one transaction, and a column that a step would
// add is skipped when the table already has it: an upgrade stopped half-way leaves either the
// old version or the new one, and a file whose columns are ahead of its version still opens.

#include <cstdint>
#include <expected>
#include <string>

#include "persistence/result.hpp"

namespace tolvane::persistence::database {

class Connection;

// Creates every table and index that does not exist yet; alters no existing table.
[[nodiscard]] Result<void> run_schema_batch(Connection& connection);

// The stored PRAGMA user_version. Failure: SQLite's message.
[[nodiscard]] Result<std::int32_t> read_user_version(Connection& connection);

// Runs, in order, every step above `stored_version`. Failure: the failing step's text; the steps
// before it stay done.
[[nodiscard]] Result<void> run_migrations(Connection& connection, std::int32_t stored_version);

// The single steps, each a transaction ending with its user_version. Failure texts:
// "Migration v2 failed ({statement}): {}", "Migration v3 failed: {}", "Migration v4 failed: {}",
// "Migration v5 failed: {}", "Migration v5 failed (comics.password_id): {}",
// "Failed to inspect table {}: {}", "Failed to read columns of {}: {}",
// "Failed to set user_version: {}".
[[nodiscard]] Result<void> migrate_v2(Connection& connection);
[[nodiscard]] Result<void> migrate_v3(Connection& connection);
[[nodiscard]] Result<void> migrate_v4(Connection& connection);
[[nodiscard]] Result<void> migrate_v5(Connection& connection);

}  // namespace tolvane::persistence::database
