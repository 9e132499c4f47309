/*
 * Wraps SQLite's prepared-statement calls: values go in through the bind functions, step moves to
 * the next row, and the read overloads take typed values out of it. Reads are strict: the storage
 * class is checked before the value is fetched, so SQLite's conversions between classes do not
 * come into play. The optional overloads turn NULL into an absent value and still refuse a wrong
 * class. A statement is bound, stepped until it answers false, and reset before it is bound again.
 */
#include "persistence/database/statement.hpp"

#include <sqlite3.h>

#include <limits>
#include <utility>

#include <fmt/format.h>

#include "persistence/result.hpp"

namespace tolvane::persistence::database {

using domain::entities::UtcDateTime;

int Row::column_count() const {
  return sqlite3_column_count(stmt_);
}

// Has to be asked before a value is fetched, since SQLite leaves the type undefined once a fetch
// has converted the value. The reads below ask first and fetch only on a match, so a refused
// column can still be asked for its class in an error text.
StorageClass Row::storage_class(int column) const {
  switch (sqlite3_column_type(stmt_, column)) {
    case SQLITE_INTEGER:
      return StorageClass::Integer;
    case SQLITE_FLOAT:
      return StorageClass::Real;
    case SQLITE_TEXT:
      return StorageClass::Text;
    case SQLITE_BLOB:
      return StorageClass::Blob;
    default:
      return StorageClass::Null;
  }
}

bool Row::read(int column, std::string& out) const {
  if (storage_class(column) != StorageClass::Text) return false;
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  // Taken after sqlite3_column_text, which settles the UTF-8 form that the byte count describes.
  // Using the count instead of a terminator keeps embedded zero bytes in the text.
  const int size = sqlite3_column_bytes(stmt_, column);
  out.assign(text != nullptr ? text : "", static_cast<std::size_t>(size));
  return true;
}

bool Row::read(int column, std::optional<std::string>& out) const {
  if (storage_class(column) == StorageClass::Null) {
    out.reset();
    return true;
  }
  // Read into a local so that a refused column leaves the caller's value as it was.
  std::string value;
  if (!read(column, value)) return false;
  out = std::move(value);
  return true;
}

bool Row::read(int column, std::int64_t& out) const {
  // Without this check SQLite would convert, and the text "abc" would read as 0.
  if (storage_class(column) != StorageClass::Integer) return false;
  out = sqlite3_column_int64(stmt_, column);
  return true;
}

bool Row::read(int column, std::optional<std::int64_t>& out) const {
  if (storage_class(column) == StorageClass::Null) {
    out.reset();
    return true;
  }
  std::int64_t value = 0;
  if (!read(column, value)) return false;
  out = value;
  return true;
}

namespace {

// Reads the column as 64 bits and narrows it only when it fits. For uint16_t, 65535 is accepted,
// while 65536 and -1 are refused instead of wrapping to 0 and 65535.
template <typename T>
bool read_ranged(const Row& row, int column, T& out) {
  std::int64_t value = 0;
  if (!row.read(column, value)) return false;
  if constexpr (std::is_signed_v<T>) {
    if (value < std::numeric_limits<T>::min() || value > std::numeric_limits<T>::max()) {
      return false;
    }
  } else {
    // The sign is tested before the cast: as uint64_t, -1 becomes the largest value and would pass
    // the second test.
    if (value < 0 || static_cast<std::uint64_t>(value) > std::numeric_limits<T>::max()) {
      return false;
    }
  }
  out = static_cast<T>(value);
  return true;
}

}  // namespace

bool Row::read(int column, std::int32_t& out) const {
  return read_ranged(*this, column, out);
}
bool Row::read(int column, std::uint32_t& out) const {
  return read_ranged(*this, column, out);
}
bool Row::read(int column, std::uint64_t& out) const {
  return read_ranged(*this, column, out);
}

bool Row::read(int column, std::optional<std::uint16_t>& out) const {
  if (storage_class(column) == StorageClass::Null) {
    out.reset();
    return true;
  }
  std::uint16_t value = 0;
  if (!read_ranged(*this, column, value)) return false;
  out = value;
  return true;
}

bool Row::read(int column, Blob& out) const {
  if (storage_class(column) != StorageClass::Blob) return false;
  const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, column));
  const int size = sqlite3_column_bytes(stmt_, column);
  // SQLite gives a null pointer for a zero-length blob, which is still a value and not NULL.
  if (data == nullptr) {
    out.clear();
  } else {
    out.assign(data, data + size);
  }
  return true;
}

bool Row::read(int column, std::optional<Blob>& out) const {
  if (storage_class(column) == StorageClass::Null) {
    out.reset();
    return true;
  }
  Blob value;
  if (!read(column, value)) return false;
  out = std::move(value);
  return true;
}

bool Row::read(int column, UtcDateTime& out) const {
  std::int64_t seconds = 0;
  if (!read(column, seconds)) return false;
  const auto time = domain::entities::from_unix_seconds(seconds);
  // An INTEGER that from_unix_seconds cannot turn into a time is refused like a wrong class.
  if (!time) return false;
  out = *time;
  return true;
}

bool Row::read(int column, std::optional<UtcDateTime>& out) const {
  if (storage_class(column) == StorageClass::Null) {
    out.reset();
    return true;
  }
  UtcDateTime value{};
  if (!read(column, value)) return false;
  out = value;
  return true;
}

// The source is left with null pointers, so its destructor has nothing to finalise and the
// statement has one owner.
Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // The statement held so far is finalised before its pointer is overwritten, or it would leak.
    // The self-assignment test above keeps this from destroying the very statement being assigned.
    sqlite3_finalize(stmt_);
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

Statement::~Statement() {
  sqlite3_finalize(stmt_);
}

// The message belongs to the connection, not the statement, so it must be fetched before another
// call on the same connection replaces it.
std::string Statement::error_message() const {
  return sqlite3_errmsg(db_);
}

std::string Statement::parameter_count_message(int given) const {
  return fmt::format("wrong number of parameters: got {}, the statement needs {}", given,
                     parameter_count());
}

Result<void> Statement::bind_null(int index) {
  if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) return std::unexpected(error_message());
  return {};
}

Result<void> Statement::bind_int64(int index, std::int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) {
    return std::unexpected(error_message());
  }
  return {};
}

Result<void> Statement::bind_text(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite take its own copy during the call, so the caller's buffer may go
  // away before the statement is stepped.
  if (sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT,
                          SQLITE_UTF8) != SQLITE_OK) {
    return std::unexpected(error_message());
  }
  return {};
}

Result<void> Statement::bind_blob(int index, std::span<const std::uint8_t> value) {
  // A null data pointer would bind NULL; an empty blob must stay a blob.
  static constexpr std::uint8_t kEmpty = 0;
  const void* data = value.empty() ? &kEmpty : value.data();
  if (sqlite3_bind_blob64(stmt_, index, data, value.size(), SQLITE_TRANSIENT) != SQLITE_OK) {
    return std::unexpected(error_message());
  }
  return {};
}

Result<bool> Statement::step() {
  switch (sqlite3_step(stmt_)) {
    case SQLITE_ROW:
      return true;
    case SQLITE_DONE:
      return false;
    default:
      return std::unexpected(error_message());
  }
}

// Any rows are stepped over unread; the loop ends at the first false answer or failure.
Result<void> Statement::run() {
  while (true) {
    auto stepped = step();
    if (!stepped) return std::unexpected(std::move(stepped.error()));
    if (!*stepped) return {};
  }
}

void Statement::reset() {
  // The return code repeats the last step's failure, which was already reported.
  static_cast<void>(sqlite3_reset(stmt_));
}

void Statement::clear_bindings() {
  sqlite3_clear_bindings(stmt_);
}

// SQLite gives the highest parameter number here, not the number of places: a statement with ?1
// twice and ?2 once answers 2, and bind_all then expects two values.
int Statement::parameter_count() const {
  return sqlite3_bind_parameter_count(stmt_);
}

}  // namespace tolvane::persistence::database
