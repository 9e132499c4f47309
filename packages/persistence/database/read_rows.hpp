#pragma once

// The read side of the repository conventions: a query's rows converted one by one, with the
// stage at which a read failed, and each operation's texts for those failures in one table.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "persistence/database/database.hpp"
#include "platform/logging/log.hpp"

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

// What an operation says about a failed read, per stage: the text put before the failure's
// message ("{text}: {message}"), the message alone for an empty text, or nothing (the operation
// gives its empty answer silently) for none.
struct ReadFailureTexts {
  std::optional<std::string_view> lock = std::nullopt;
  std::optional<std::string_view> prepare = std::nullopt;
  std::optional<std::string_view> query = std::nullopt;
  std::optional<std::string_view> step = std::nullopt;
};

// The texts most operations use: the lock's and SQLite's failures named, a failed step silent
// (the rows before it stand).
inline constexpr std::string_view kLockFailureText = "Failed to get database connection";
inline constexpr ReadFailureTexts kListFailureTexts{
    .lock = kLockFailureText, .prepare = "Failed to prepare query", .query = "Query failed"};

// The failure's text by `texts`; none without a failure or for a silent stage.
[[nodiscard]] inline std::optional<std::string> read_failure_text(
    const std::optional<ReadFailure>& failure, const ReadFailureTexts& texts) {
  if (!failure) return std::nullopt;
  std::optional<std::string_view> text;
  switch (failure->stage) {
    case ReadStage::Lock:
      text = texts.lock;
      break;
    case ReadStage::Prepare:
      text = texts.prepare;
      break;
    case ReadStage::Query:
      text = texts.query;
      break;
    case ReadStage::Step:
      text = texts.step;
      break;
  }
  if (!text) return std::nullopt;
  if (text->empty()) return failure->message;
  std::string out(*text);
  out.append(": ").append(failure->message);
  return out;
}

// Logs the failure's text by `texts` as an error of `target`; nothing for a silent stage.
inline void log_read_failure(std::string_view target, const std::optional<ReadFailure>& failure,
                             const ReadFailureTexts& texts) {
  if (auto text = read_failure_text(failure, texts))
    platform::logging::log_error(target, "{}", *text);
}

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
