/*
 * Builds a new series from its name, with a fresh id and the current time in seconds.
 */
#include "domain/entities/series.hpp"

#include "domain/entities/utc_time.hpp"
#include "domain/entities/uuid.hpp"

namespace tolvane::domain::entities {

Series Series::create(std::string name) {
  return Series{
      .id = new_uuid_v4(), .name = std::move(name), .created_at = to_unix_seconds(utc_now())};
}

}  // namespace tolvane::domain::entities
