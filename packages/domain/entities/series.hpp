#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tolvane::domain::entities {

// A named group of comics: a row of the `series` table. Its members are rows of `series_comics`.
struct Series {
  std::string id;
  std::string name;
  // Whole seconds since the Unix epoch.
  std::int64_t created_at = 0;

  // A new id and the current UTC time in whole seconds.
  [[nodiscard]] static Series create(std::string name);

  friend bool operator==(const Series&, const Series&) = default;
};

// A decision recorded about a series name, for one comic or (comic absent) the name as a whole:
// a row of `series_decisions`. The decision text is not interpreted.
struct SeriesDecision {
  std::string series_name;
  std::optional<std::string> comic_id;
  std::string decision;

  friend bool operator==(const SeriesDecision&, const SeriesDecision&) = default;
};

}  // namespace tolvane::domain::entities
