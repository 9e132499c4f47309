#pragma once

#include <cstdint>
#include <string>

namespace tolvane::domain::entities {

// The seconds read on one local date ("%Y-%m-%d"), summed over every comic.
struct DailyDuration {
  std::string date;
  std::uint64_t seconds = 0;

  friend bool operator==(const DailyDuration&, const DailyDuration&) = default;
};

// The seconds one stored comic was read on one local date.
struct DailyComicDuration {
  std::string date;
  std::string comic_id;
  std::string comic_name;
  std::uint64_t seconds = 0;

  friend bool operator==(const DailyComicDuration&, const DailyComicDuration&) = default;
};

}  // namespace tolvane::domain::entities
