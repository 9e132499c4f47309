// The two daily lists of the statistics page over a year of reading: 1,000 comics, each read on
// every one of the last 365 days (365,000 rows, the most a year can hold for them). The
// "frames" counter is how many 16 ms frames one call takes on the UI thread.

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "domain/entities/comic.hpp"
#include "domain/entities/utc_time.hpp"
#include "persistence/database/database.hpp"
#include "persistence/database/transaction.hpp"
#include "persistence/repositories/comic_repository.hpp"
#include "persistence/repositories/reading_session_repository.hpp"

namespace {

using tolvane::domain::entities::Comic;
using tolvane::domain::entities::format_utc_date;
using tolvane::domain::entities::UtcDateTime;
using tolvane::persistence::database::Database;
using tolvane::persistence::database::lock_connection;
using tolvane::persistence::database::Transaction;
using tolvane::persistence::database::TransactionKind;
using tolvane::persistence::repositories::ComicRepository;
using tolvane::persistence::repositories::ReadingSessionRepository;

constexpr double kFrameSeconds = 0.016;
constexpr int kComics = 1'000;
constexpr int kDays = 365;

const UtcDateTime kToday =
    UtcDateTime(std::chrono::sys_days(std::chrono::year(2026) / 3 / 2) + std::chrono::hours(12));

struct Year {
  std::filesystem::path dir;
  Database db;
  ReadingSessionRepository sessions;

  static std::filesystem::path make_dir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tolvane-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
  }
  static Database open(const std::filesystem::path& dir) {
    auto db = Database::open((dir / "library.db").string());
    if (!db) std::abort();
    return std::move(*db);
  }

  Year() : dir(make_dir()), db(open(dir)), sessions(db, [] { return kToday; }) {
    std::vector<Comic> comics;
    for (int i = 0; i < kComics; ++i) {
      comics.push_back(Comic::create("s", "c" + std::to_string(i), "Comic " + std::to_string(i)));
    }
    if (!ComicRepository(db).insert_many(comics)) std::abort();
    // One transaction for the set-up; the repository's upsert commits each call.
    auto locked = lock_connection(db);
    auto transaction = Transaction::begin(**locked, TransactionKind::Immediate);
    if (!transaction) std::abort();
    for (int day = 0; day < kDays; ++day) {
      const std::string date = format_utc_date(kToday - std::chrono::days(day));
      for (int i = 0; i < kComics; ++i) {
        const auto done = (*locked)->execute(
            "INSERT INTO reading_sessions (id, comic_id, date, duration_seconds) "
            "VALUES (?1, ?2, ?3, ?4)",
            date + "/" + std::to_string(i), comics[static_cast<std::size_t>(i)].id, date,
            60 + (i * 37 + day * 11) % 1800);
        if (!done) std::abort();
      }
    }
    if (!transaction->commit()) std::abort();
  }
  ~Year() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

Year& year() {
  static Year instance;
  return instance;
}

template <typename List>
void run_listing(benchmark::State& state, List&& list) {
  std::size_t rows = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto result = list();
    rows = result.size();
    benchmark::DoNotOptimize(result);
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  state.counters["frames"] =
      elapsed.count() / static_cast<double>(state.iterations()) / kFrameSeconds;
  state.counters["rows"] = static_cast<double>(rows);
}

// 365 days as asked for a year's view; 7 days as the statistics page asks today.
void BM_GetDailyDurations(benchmark::State& state) {
  const auto& sessions = year().sessions;
  const auto days = static_cast<std::uint32_t>(state.range(0));
  run_listing(state, [&] { return sessions.get_daily_durations(days); });
}
BENCHMARK(BM_GetDailyDurations)->Arg(365)->Arg(7)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GetDailyComicDurations(benchmark::State& state) {
  const auto& sessions = year().sessions;
  const auto days = static_cast<std::uint32_t>(state.range(0));
  run_listing(state, [&] { return sessions.get_daily_comic_durations(days); });
}
BENCHMARK(BM_GetDailyComicDurations)
    ->Arg(365)
    ->Arg(7)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
