/*
 * Fills an on-disk database in a constructor and then offers it through the public `sessions`
 * member. The comics go in first through their repository, then the session rows by direct SQL,
 * each row carrying the id of a comic already stored. A set-up step that reports failure aborts
 * the process, so no benchmark runs over partial data. The destructor deletes the folder that
 * holds the database.
 */
#pragma once

// For the reading-statistics benchmarks: a temporary library database whose `comics` comics were
// each read on every one of the 365 days up to `kReadingToday`, and the session repository over
// it on that fixed clock. Made once per benchmark process.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "domain/entities/comic.hpp"
#include "domain/entities/utc_time.hpp"
#include "persistence/database/database.hpp"
#include "persistence/database/transaction.hpp"
#include "persistence/repositories/comic_repository.hpp"
#include "persistence/repositories/reading_session_repository.hpp"

namespace bench {

inline constexpr int kReadingDays = 365;

inline const tolvane::domain::entities::UtcDateTime kReadingToday =
    tolvane::domain::entities::UtcDateTime(
        std::chrono::sys_days(std::chrono::year(2026) / 3 / 2) + std::chrono::hours(12));

class ReadingYear {
 public:
  explicit ReadingYear(int comics)
      : dir_(make_dir()), db_(open(dir_)), sessions(db_, [] { return kReadingToday; }) {
    using namespace tolvane::persistence::database;
    std::vector<tolvane::domain::entities::Comic> made;
    for (int i = 0; i < comics; ++i) {
      made.push_back(tolvane::domain::entities::Comic::create("s", "c" + std::to_string(i),
                                                              "Comic " + std::to_string(i)));
    }
    if (!tolvane::persistence::repositories::ComicRepository(db_).insert_many(made)) std::abort();
    // One transaction for the set-up; the repository's upsert commits each call.
    auto locked = lock_connection(db_);
    auto transaction = Transaction::begin(**locked, TransactionKind::Immediate);
    if (!transaction) std::abort();
    for (int day = 0; day < kReadingDays; ++day) {
      // Day 0 is 2026-03-02 and day 364 is 2025-03-03, so today counts as one of the 365 days.
      const std::string date =
          tolvane::domain::entities::format_utc_date(kReadingToday - std::chrono::days(day));
      for (int i = 0; i < comics; ++i) {
        // Durations vary but repeat from run to run: comic 2 on day 3 gets 60 + (74 + 33) % 1800 =
        // 167 seconds, and the range is 60 to 1859.
        const auto done = (*locked)->execute(
            "INSERT INTO reading_sessions (id, comic_id, date, duration_seconds) "
            "VALUES (?1, ?2, ?3, ?4)",
            date + "/" + std::to_string(i), made[static_cast<std::size_t>(i)].id, date,
            60 + (i * 37 + day * 11) % 1800);
        if (!done) std::abort();
      }
    }
    if (!transaction->commit()) std::abort();
  }
  ~ReadingYear() {
    // Taking an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  ReadingYear(const ReadingYear&) = delete;
  ReadingYear& operator=(const ReadingYear&) = delete;

 private:
  static std::filesystem::path make_dir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tolvane-bench-XXXXXX").string();
    // mkdtemp writes the unique name over the X's in place, so it needs a mutable buffer.
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
  }
  static tolvane::persistence::database::Database open(const std::filesystem::path& dir) {
    auto db = tolvane::persistence::database::Database::open((dir / "library.db").string());
    if (!db) std::abort();
    return std::move(*db);
  }

  // Members are built in declaration order: the folder must exist before the database opens in it,
  // and the database before `sessions`, so keep that member last.
  std::filesystem::path dir_;
  tolvane::persistence::database::Database db_;

 public:
  tolvane::persistence::repositories::ReadingSessionRepository sessions;
};

}  // namespace bench
