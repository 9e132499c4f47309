/*
 * Builds the record of a newly saved archive password, filling in what the caller does not supply.
 */
#include "domain/entities/archive_password.hpp"

#include "domain/entities/uuid.hpp"

namespace tolvane::domain::entities {

// Both strings are taken by value and moved in, so a caller can hand over its own instead of
// copying them.
ArchivePassword ArchivePassword::create(std::string label, std::string password) {
  return ArchivePassword{.id = new_uuid_v4(),
                         .label = std::move(label),
                         .password = std::move(password),
                         .created_at = utc_now(),
                         .last_used_at = std::nullopt,
                         .use_count = 0};
}

}  // namespace tolvane::domain::entities
