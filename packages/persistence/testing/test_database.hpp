#pragma once

// Test support: a library database in a fresh temporary folder, and raw SQL on it for setting
// up rows the repositories would never write and for looking at what they did write.

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "persistence/database/database.hpp"

namespace tolvane::persistence::testing {

// The schema of a database at the current version, in creation order.
inline const std::vector<std::string> kTables = {"archive_passwords", "comics", "reader_bookmarks",
                                                 "reading_sessions",  "series", "series_comics",
                                                 "series_decisions",  "sources"};
inline const std::vector<std::string> kIndexes = {
    "idx_comics_favorite",        "idx_comics_last_read",       "idx_comics_name",
    "idx_comics_source",
    "idx_reader_bookmarks_comic", "idx_reading_sessions_comic", "idx_reading_sessions_date"};
inline const std::vector<std::string> kSourceColumns = {
    "id",          "name",     "path",     "added_time", "last_scan_time", "is_enabled",
    "source_type", "username", "password", "domain",     "port",           "security_bookmark"};
inline const std::vector<std::string> kComicColumns = {"id",
                                                       "source_id",
                                                       "relative_path",
                                                       "name",
                                                       "cover_path",
                                                       "thumbnail_path",
                                                       "current_page",
                                                       "current_chapter",
                                                       "read_progress",
                                                       "last_read_time",
                                                       "added_time",
                                                       "is_favorite",
                                                       "password_id"};

// A folder under the system's temporary folder, removed with its contents at the end.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tolvane-db-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Every value of a query as text ("NULL", "<blob>" and "<real>" for those classes), row by row.
using Rows = std::vector<std::vector<std::string>>;

template <typename... Args>
Rows query(const database::Database& db, const std::string& sql, const Args&... args) {
  Rows rows;
  auto locked = database::lock_connection(db);
  if (!locked) {
    ADD_FAILURE() << locked.error();
    return rows;
  }
  auto statement = (*locked)->prepare(sql);
  if (!statement) {
    ADD_FAILURE() << sql << ": " << statement.error();
    return rows;
  }
  if (auto bound = statement->bind_all(args...); !bound) {
    ADD_FAILURE() << bound.error();
    return rows;
  }
  while (true) {
    auto stepped = statement->step();
    if (!stepped) {
      ADD_FAILURE() << sql << ": " << stepped.error();
      return rows;
    }
    if (!*stepped) return rows;
    const database::Row row = statement->row();
    std::vector<std::string> values;
    for (int column = 0; column < row.column_count(); ++column) {
      switch (row.storage_class(column)) {
        case database::StorageClass::Null:
          values.emplace_back("NULL");
          break;
        case database::StorageClass::Integer:
          values.push_back(std::to_string(row.get<std::int64_t>(column).value()));
          break;
        case database::StorageClass::Text:
          values.push_back(row.get<std::string>(column).value());
          break;
        case database::StorageClass::Blob:
          values.emplace_back("<blob>");
          break;
        case database::StorageClass::Real:
          values.emplace_back("<real>");
          break;
      }
    }
    rows.push_back(std::move(values));
  }
}

// Runs one statement with bound values; a failure fails the test.
template <typename... Args>
void exec(const database::Database& db, const std::string& sql, const Args&... args) {
  auto locked = database::lock_connection(db);
  ASSERT_TRUE(locked.has_value()) << locked.error();
  const auto done = (*locked)->execute(sql, args...);
  ASSERT_TRUE(done.has_value()) << sql << ": " << done.error();
}

// Opens (creating) `path`; a failure fails the test.
inline database::Database open_database(const std::filesystem::path& path) {
  auto db = database::Database::open(path.string());
  if (!db) throw std::runtime_error("open failed: " + db.error());
  return std::move(*db);
}

// What every operation on a poisoned handle fails with.
inline constexpr const char* kPoisonedLock = "poisoned lock: another task failed inside";

// Marks the handle poisoned, as an operation that threw while it held the lock would.
inline void poison_lock(const database::Database& db) {
  try {
    auto locked = database::lock_connection(db);
    throw std::runtime_error("abandoned");
  } catch (const std::runtime_error&) {
  }
}

// The first value of the first row, or "" when there is none.
template <typename... Args>
std::string scalar(const database::Database& db, const std::string& sql, const Args&... args) {
  const Rows rows = query(db, sql, args...);
  if (rows.empty() || rows.front().empty()) return {};
  return rows.front().front();
}

// A column of a query's rows.
template <typename... Args>
std::vector<std::string> column(const database::Database& db, const std::string& sql,
                                const Args&... args) {
  std::vector<std::string> values;
  for (auto& row : query(db, sql, args...)) values.push_back(row.at(0));
  return values;
}

}  // namespace tolvane::persistence::testing
