#pragma once

// A thin RAII layer over SQLite prepared statements: Statement owns one, Row reads the row it is
// positioned on. Every value reaches SQL as a bound parameter. Neither class locks: use them only
// through a LockedConnection (database.hpp), on the thread that holds it.

#include <concepts>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "domain/entities/utc_time.hpp"
#include "persistence/result.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace tolvane::persistence::database {

using Blob = std::vector<std::uint8_t>;

// SQLite's storage classes.
enum class StorageClass : std::uint8_t { Integer, Real, Text, Blob, Null };

// The row a Statement is positioned on; valid until the statement steps again or goes away.
class Row {
 public:
  [[nodiscard]] int column_count() const;
  [[nodiscard]] StorageClass storage_class(int column) const;

  // Each `read` sets `out` and answers true when the column's storage class is the one the type
  // maps to (TEXT for texts, INTEGER for numbers and times, BLOB for bytes, and NULL for an
  // absent optional) and the value lies in the type's range; otherwise it answers false and
  // leaves `out` as it was. Times are whole seconds since the Unix epoch.
  [[nodiscard]] bool read(int column, std::string& out) const;
  [[nodiscard]] bool read(int column, std::optional<std::string>& out) const;
  [[nodiscard]] bool read(int column, std::int64_t& out) const;
  [[nodiscard]] bool read(int column, std::optional<std::int64_t>& out) const;
  [[nodiscard]] bool read(int column, std::int32_t& out) const;
  [[nodiscard]] bool read(int column, std::uint32_t& out) const;
  [[nodiscard]] bool read(int column, std::uint64_t& out) const;
  [[nodiscard]] bool read(int column, std::optional<std::uint16_t>& out) const;
  [[nodiscard]] bool read(int column, Blob& out) const;
  [[nodiscard]] bool read(int column, std::optional<Blob>& out) const;
  [[nodiscard]] bool read(int column, domain::entities::UtcDateTime& out) const;
  [[nodiscard]] bool read(int column, std::optional<domain::entities::UtcDateTime>& out) const;

  template <typename T>
  [[nodiscard]] std::optional<T> get(int column) const {
    T value{};
    if (!read(column, value)) return std::nullopt;
    return value;
  }

 private:
  friend class Statement;
  explicit Row(sqlite3_stmt* stmt) : stmt_(stmt) {}
  sqlite3_stmt* stmt_;
};

// One prepared statement. Move-only; finalised when it goes away. Failures are SQLite's message.
class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  [[nodiscard]] Result<void> bind_null(int index);
  [[nodiscard]] Result<void> bind_int64(int index, std::int64_t value);
  [[nodiscard]] Result<void> bind_text(int index, std::string_view value);
  [[nodiscard]] Result<void> bind_blob(int index, std::span<const std::uint8_t> value);

  // Binds the values to ?1, ?2, ... in order; fails when their number is not the statement's
  // parameter count, or at the first value that does not bind.
  template <typename... Args>
  [[nodiscard]] Result<void> bind_all(const Args&... args) {
    if (parameter_count() != static_cast<int>(sizeof...(Args))) {
      return std::unexpected(parameter_count_message(static_cast<int>(sizeof...(Args))));
    }
    Result<void> result;
    int index = 0;
    // Left to right; stops binding after the first failure.
    ((result.has_value() ? (void)(result = bind_value(*this, ++index, args)) : (void)0), ...);
    return result;
  }

  // Steps once: true when a row is ready (read it with row()), false when the statement is done.
  [[nodiscard]] Result<bool> step();
  // Steps until done, for statements that give no rows.
  [[nodiscard]] Result<void> run();
  [[nodiscard]] Row row() const { return Row(stmt_); }

  // Back to before the first step, bindings kept; clear_bindings sets every parameter to NULL.
  void reset();
  void clear_bindings();
  [[nodiscard]] int parameter_count() const;

 private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  [[nodiscard]] std::string error_message() const;
  [[nodiscard]] std::string parameter_count_message(int given) const;

  sqlite3* db_;
  sqlite3_stmt* stmt_;
};

// The value forms of parameters. Optional values bind NULL when absent, flags 1 or 0, times
// their whole seconds.
[[nodiscard]] inline Result<void> bind_value(Statement& s, int i, std::nullopt_t) {
  return s.bind_null(i);
}
[[nodiscard]] inline Result<void> bind_value(Statement& s, int i, std::string_view value) {
  return s.bind_text(i, value);
}
[[nodiscard]] inline Result<void> bind_value(Statement& s, int i, const std::string& value) {
  return s.bind_text(i, value);
}
[[nodiscard]] inline Result<void> bind_value(Statement& s, int i, const char* value) {
  return s.bind_text(i, value);
}
[[nodiscard]] inline Result<void> bind_value(Statement& s, int i, bool value) {
  return s.bind_int64(i, value ? 1 : 0);
}
template <std::integral T>
requires(!std::same_as<T, bool> && (std::is_signed_v<T> || sizeof(T) < sizeof(std::int64_t)))
    [[nodiscard]] Result<void> bind_value(Statement& s, int i, T value) {
  return s.bind_int64(i, static_cast<std::int64_t>(value));
}
[[nodiscard]] inline Result<void> bind_value(Statement& s, int i, const Blob& value) {
  return s.bind_blob(i, value);
}
[[nodiscard]] inline Result<void> bind_value(Statement& s, int i,
                                             domain::entities::UtcDateTime value) {
  return s.bind_int64(i, domain::entities::to_unix_seconds(value));
}
template <typename T>
[[nodiscard]] Result<void> bind_value(Statement& s, int i, const std::optional<T>& value) {
  if (!value) return s.bind_null(i);
  return bind_value(s, i, *value);
}

}  // namespace tolvane::persistence::database
