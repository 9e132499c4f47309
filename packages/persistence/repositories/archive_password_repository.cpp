/*
 * Keeps archive passwords in SQLite with the password itself stored only as ciphertext. Reads go
 * in two stages: under the database lock a row becomes a StoredArchivePassword, and after the lock
 * is released decrypt_password_row turns it into the record callers see. Writes that carry a
 * password encrypt it first and then run one statement. Each successful write raises the
 * database's revision. Failures come back as texts, and a row that cannot be read or decrypted
 * fails the whole call.
 */
#include "persistence/repositories/archive_password_repository.hpp"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "persistence/database/writes.hpp"
#include "persistence/result.hpp"

namespace tolvane::persistence::repositories {
namespace {

using database::Row;
using domain::entities::ArchivePassword;

// Same order as the columns in kList and kGet and as the positions read in stored_from_row; a
// change to one needs the others changed too, or errors name the wrong column.
constexpr std::array<std::string_view, 6> kColumnNames{"id",         "label",        "ciphertext",
                                                       "created_at", "last_used_at", "use_count"};

// The IS NULL term is 0 for used passwords and 1 for unused ones, so used ones come first, latest
// use at the top. Rows last used at 200, at 100 and never come out in that order. Ties go to the
// older row, then to the smaller id, which keeps the order the same from call to call.
constexpr std::string_view kList =
    "SELECT id, label, ciphertext, created_at, last_used_at, use_count FROM archive_passwords "
    "ORDER BY (last_used_at IS NULL), last_used_at DESC, created_at ASC, id ASC";
constexpr std::string_view kGet =
    "SELECT id, label, ciphertext, created_at, last_used_at, use_count FROM archive_passwords "
    "WHERE id = ?1";
// Values are bound by position, so add must pass its arguments in this column order.
constexpr std::string_view kInsert =
    "INSERT INTO archive_passwords (id, label, ciphertext, created_at, last_used_at, use_count) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6)";
// The id is ?1 although it stands last in the text, because update passes it first. The creation
// time and the usage columns keep their values.
constexpr std::string_view kUpdate =
    "UPDATE archive_passwords SET label = ?2, ciphertext = ?3 WHERE id = ?1";
constexpr std::string_view kDelete = "DELETE FROM archive_passwords WHERE id = ?1";
// The count is raised inside the statement, so no earlier read is needed and no use is lost
// between a read and a write.
constexpr std::string_view kRecordUse =
    "UPDATE archive_passwords SET last_used_at = ?2, use_count = use_count + 1 WHERE id = ?1";

std::string_view storage_class_name(database::StorageClass storage) {
  switch (storage) {
    case database::StorageClass::Integer:
      return "INTEGER";
    case database::StorageClass::Real:
      return "REAL";
    case database::StorageClass::Text:
      return "TEXT";
    case database::StorageClass::Blob:
      return "BLOB";
    case database::StorageClass::Null:
      return "NULL";
  }
  return "unknown";
}

// The six columns by position; a value of another storage class is an error naming the column.
Result<StoredArchivePassword> stored_from_row(const Row& row) {
  StoredArchivePassword stored;
  // All six columns are read before any result is checked; the loop then reports the lowest
  // failing position. TEXT in the last column, for instance, gives "Invalid column type TEXT at
  // index: 5, name: use_count".
  const std::array<bool, 6> read{
      row.read(0, stored.id),           row.read(1, stored.label),
      row.read(2, stored.ciphertext),   row.read(3, stored.created_at),
      row.read(4, stored.last_used_at), row.read(5, stored.use_count),
  };
  for (int column = 0; column < static_cast<int>(read.size()); ++column) {
    if (!read[static_cast<std::size_t>(column)]) {
      return std::unexpected(fmt::format("Invalid column type {} at index: {}, name: {}",
                                         storage_class_name(row.storage_class(column)), column,
                                         kColumnNames[static_cast<std::size_t>(column)]));
    }
  }
  return stored;
}

}  // namespace

// Works on a row already copied out of SQLite, so it needs neither the lock nor a live statement.
// Its error texts name the record by id.
Result<ArchivePassword> decrypt_password_row(const domain::secrets::PasswordCipher& cipher,
                                             const StoredArchivePassword& row) {
  auto password = cipher.decrypt(row.ciphertext);
  if (!password) {
    return std::unexpected(
        fmt::format("Failed to decrypt archive password {}: {}", row.id, password.error()));
  }
  auto created_at = domain::entities::from_unix_seconds(row.created_at);
  std::optional<domain::entities::UtcDateTime> last_used_at;
  if (row.last_used_at) last_used_at = domain::entities::from_unix_seconds(*row.last_used_at);
  // An absent last use is valid and stays absent. Only a stored number that does not convert to a
  // time is an error, which is why both optionals are compared.
  if (!created_at || (row.last_used_at && !last_used_at)) {
    return std::unexpected(fmt::format("Invalid time in archive password {}", row.id));
  }
  ArchivePassword record;
  record.id = row.id;
  record.label = row.label;
  record.password = std::move(*password);
  record.created_at = *created_at;
  record.last_used_at = last_used_at;
  record.use_count = row.use_count;
  return record;
}

SqliteArchivePasswordRepository::SqliteArchivePasswordRepository(
    database::Database database, std::shared_ptr<const domain::secrets::PasswordCipher> cipher,
    domain::entities::UtcClock clock)
    : database_(std::move(database)), cipher_(std::move(cipher)), clock_(std::move(clock)) {}

Result<std::vector<ArchivePassword>> SqliteArchivePasswordRepository::list() const {
  std::vector<StoredArchivePassword> rows;
  {
    // The block bounds the lock. The statement is declared after it and so is finalised first,
    // while the connection is still held.
    auto locked = database::lock_connection(database_);
    if (!locked) return std::unexpected(std::move(locked.error()));
    auto statement = (*locked)->prepare(kList);
    if (!statement) return std::unexpected("Failed to prepare query: " + statement.error());
    // Called with no values, this still checks that the query has no parameters.
    if (auto bound = statement->bind_all(); !bound) {
      return std::unexpected("Failed to list archive passwords: " + bound.error());
    }
    while (true) {
      auto stepped = statement->step();
      if (!stepped) return std::unexpected(std::move(stepped.error()));
      if (!*stepped) break;
      auto stored = stored_from_row(statement->row());
      // One unreadable row ends the listing with an error instead of being left out, so a caller
      // never takes a partial list for a complete one.
      if (!stored) return std::unexpected(std::move(stored.error()));
      rows.push_back(std::move(*stored));
    }
  }
  // Decrypting after the lock is given back keeps a first build of the cipher (which may wait
  // on the credential store) from holding up every other repository.
  std::vector<ArchivePassword> records;
  records.reserve(rows.size());
  for (const auto& row : rows) {
    auto record = decrypt_password_row(*cipher_, row);
    if (!record) return std::unexpected(std::move(record.error()));
    records.push_back(std::move(*record));
  }
  return records;
}

Result<std::optional<ArchivePassword>> SqliteArchivePasswordRepository::get(
    const std::string& id) const {
  // Put before SQLite's messages and row conversion errors. Lock and decryption failures are
  // passed on as they come, the latter already naming the password's id.
  constexpr std::string_view kFailure = "Failed to get archive password: ";
  std::optional<StoredArchivePassword> row;
  {
    auto locked = database::lock_connection(database_);
    if (!locked) return std::unexpected(std::move(locked.error()));
    auto statement = (*locked)->prepare(kGet);
    if (!statement) return std::unexpected(std::string(kFailure) + statement.error());
    if (auto bound = statement->bind_all(id); !bound) {
      return std::unexpected(std::string(kFailure) + bound.error());
    }
    auto stepped = statement->step();
    if (!stepped) return std::unexpected(std::string(kFailure) + stepped.error());
    // No row with this id is a success holding an empty optional, which callers can tell from a
    // failure.
    if (!*stepped) return std::optional<ArchivePassword>();
    auto stored = stored_from_row(statement->row());
    if (!stored) return std::unexpected(std::string(kFailure) + stored.error());
    row = std::move(*stored);
  }
  // The row is always set here, as every other path out of the block has returned. Decryption
  // again happens after the lock is released.
  auto record = decrypt_password_row(*cipher_, *row);
  if (!record) return std::unexpected(std::move(record.error()));
  return std::optional<ArchivePassword>(std::move(*record));
}

Result<void> SqliteArchivePasswordRepository::add(const ArchivePassword& password) const {
  // Encrypting comes before the lock is taken, so a slow cipher does not hold up other users of
  // the database. If it fails, nothing is written and the revision stays as it was.
  auto sealed = cipher_->encrypt(password.password);
  if (!sealed) return std::unexpected(std::move(sealed.error()));
  // The write is an argument, so it has finished and released its lock before raising_revision
  // looks at its result.
  return database::raising_revision(
      database_, database::write_without_count(database_, kInsert,
                                               "Failed to add archive password: ", password.id,
                                               password.label, *sealed, password.created_at,
                                               password.last_used_at, password.use_count));
}

Result<void> SqliteArchivePasswordRepository::update(const std::string& id,
                                                     const std::string& label,
                                                     const std::string& password) const {
  // The password is encrypted anew on each update, even when only the label differs, since the
  // statement sets both columns.
  auto sealed = cipher_->encrypt(password);
  if (!sealed) return std::unexpected(std::move(sealed.error()));
  return database::raising_revision(
      database_,
      database::write_without_count(database_, kUpdate, "Failed to update archive password: ", id,
                                    label, *sealed));
}

// The number of changed rows is dropped, so an id that matches nothing also counts as success and
// raises the revision; update and record_use behave the same way.
Result<void> SqliteArchivePasswordRepository::delete_password(const std::string& id) const {
  return database::raising_revision(
      database_,
      database::write_without_count(database_, kDelete, "Failed to delete archive password: ", id));
}

Result<void> SqliteArchivePasswordRepository::record_use(const std::string& id) const {
  // Read before waiting for the lock, so the stored time is that of the call and not of the moment
  // the write got through.
  const auto now = clock_();
  return database::raising_revision(
      database_, database::write_without_count(database_, kRecordUse,
                                               "Failed to record archive password use: ", id, now));
}

}  // namespace tolvane::persistence::repositories
