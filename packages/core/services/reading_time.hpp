#pragma once

// Adding read seconds to a comic's reading time of the day: the reader calls it on every page
// turn (from a task) and when it closes; the statistics page reads the rows it makes.

#include <cstdint>
#include <string>

#include "domain/entities/utc_time.hpp"
#include "persistence/repositories/reading_session_repository.hpp"
#include "persistence/result.hpp"

namespace tolvane::core::services {

// Adds `seconds` to the comic's row of the current local date ("%Y-%m-%d" of `clock`), making the
// row when there is none. The repository's error text on failure. Blocks on the database.
[[nodiscard]] persistence::Result<void> record_reading_time(
    const persistence::repositories::ReadingSessionRepository& sessions,
    const std::string& comic_id, std::uint32_t seconds,
    const domain::entities::UtcClock& clock = domain::entities::system_utc_clock());

}  // namespace tolvane::core::services
