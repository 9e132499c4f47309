#pragma once

// The read side of the repository conventions: a query's rows converted one by one, with the
// stage at which a read failed, so that each repository can log (or report) it its own way.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "persistence/database/database.hpp"

namespace tolvane::persistence::database {

enum class ReadStage : std::uint8_t {
  Lock,     // lock_connection failed (the database is poisoned)
  Prepare,  // the statement did not prepare
  Query,    // the parameters did not bind
  Step,     // a step failed part-way through the result
};

struct ReadFailure {
  ReadStage stage;
  // The lock's text for Lock, SQLite's message otherwise.
  std::string message;
};

// Binds `args` to ?1, ?2, ... and calls `on_row(const Row&)` for each result row while it
// answers true, on a connection the caller already holds (helpers that run inside an operation).
// Gives the failure, if any.
template <typename OnRow, typename... Args>
[[nodiscard]] std::optional<ReadFailure> for_each_row(Connection& connection, std::string_view sql,
                                                      OnRow&& on_row, const Args&... args) {
  auto statement = connection.prepare(sql);
  if (!statement) return ReadFailure{ReadStage::Prepare, std::move(statement.error())};
  if (auto bound = statement->bind_all(args...); !bound) {
    return ReadFailure{ReadStage::Query, std::move(bound.error())};
  }
  while (true) {
    auto stepped = statement->step();
    if (!stepped) return ReadFailure{ReadStage::Step, std::move(stepped.error())};
    if (!*stepped) return std::nullopt;
    if (!on_row(statement->row())) return std::nullopt;
  }
}

// The same, holding the database lock for the whole query.
template <typename OnRow, typename... Args>
[[nodiscard]] std::optional<ReadFailure> for_each_row(const Database& database,
                                                      std::string_view sql, OnRow&& on_row,
                                                      const Args&... args) {
  auto locked = lock_connection(database);
  if (!locked) return ReadFailure{ReadStage::Lock, std::move(locked.error())};
  return for_each_row(**locked, sql, std::forward<OnRow>(on_row), args...);
}

template <typename T>
struct Listing {
  // The rows converted before the end or the failure; empty unless the failure is a Step one.
  std::vector<T> rows;
  std::optional<ReadFailure> failure;
};

// Every row converted by `convert(const Row&) -> std::optional<T>`; a row it rejects is left out.
// `target` is the Database (the lock is taken) or a Connection already held.
template <typename T, typename Target, typename Convert, typename... Args>
[[nodiscard]] Listing<T> read_list(Target& target, std::string_view sql, Convert&& convert,
                                   const Args&... args) {
  Listing<T> listing;
  listing.failure = for_each_row(
      target, sql,
      [&](const Row& row) {
        if (auto value = convert(row)) listing.rows.push_back(std::move(*value));
        return true;
      },
      args...);
  return listing;
}

// The first row converted, none when there is no row or it does not convert.
template <typename T, typename Target, typename Convert, typename... Args>
[[nodiscard]] std::expected<std::optional<T>, ReadFailure> read_first(Target& target,
                                                                      std::string_view sql,
                                                                      Convert&& convert,
                                                                      const Args&... args) {
  std::optional<T> first;
  auto failure = for_each_row(
      target, sql,
      [&](const Row& row) {
        first = convert(row);
        return false;
      },
      args...);
  if (failure) return std::unexpected(std::move(*failure));
  return first;
}

}  // namespace tolvane::persistence::database
