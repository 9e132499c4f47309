/*
 * Builds a new comic from its source, relative path and name, adding a fresh id and the current
 * time; other fields keep their defaults.
 */
#include "domain/entities/comic.hpp"

#include "domain/entities/uuid.hpp"

namespace tolvane::domain::entities {

Comic Comic::create(std::string source_id, std::string relative_path, std::string name) {
  Comic comic;
  comic.id = new_uuid_v4();
  comic.source_id = std::move(source_id);
  comic.relative_path = std::move(relative_path);
  comic.name = std::move(name);
  comic.added_time = utc_now();
  return comic;
}

}  // namespace tolvane::domain::entities
