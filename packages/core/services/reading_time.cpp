/*
 * Books read seconds under the local date at the moment of the call, so reading across midnight
 * counts wholly for that day.
 */
#include "core/services/reading_time.hpp"

namespace tolvane::core::services {

persistence::Result<void> record_reading_time(
    const persistence::repositories::ReadingSessionRepository& sessions,
    const std::string& comic_id, std::uint32_t seconds, const domain::entities::UtcClock& clock) {
  return sessions.upsert_session(comic_id, domain::entities::format_local_date(clock()), seconds);
}

}  // namespace tolvane::core::services
