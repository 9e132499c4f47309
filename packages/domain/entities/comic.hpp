#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "domain/entities/utc_time.hpp"

namespace tolvane::domain::entities {

// One comic in a source: a row of the `comics` table. A plain value, copied and moved freely.
struct Comic {
  std::string id;
  // The `id` of the Source that holds the comic.
  std::string source_id;
  // Path of the comic's file or folder relative to the source's location; empty when the comic
  // is the source's location itself. Unique within a source.
  std::string relative_path;
  std::string name;
  std::optional<std::string> cover_path;
  std::optional<std::string> thumbnail_path;
  // Reading position: page within the current chapter and chapter index, both from 0.
  std::uint32_t current_page = 0;
  std::uint32_t current_chapter = 0;
  // Progress through the whole comic in ten-thousandths, 0 to 10000.
  std::uint32_t read_progress = 0;
  // Absent keeps the comic out of the recently-read list.
  std::optional<UtcDateTime> last_read_time;
  UtcDateTime added_time{};
  bool is_favorite = false;
  // The ArchivePassword that opens the comic's archive.
  std::optional<std::string> password_id;

  // A comic not yet stored: a new id, added now, nothing read, no optional value.
  [[nodiscard]] static Comic create(std::string source_id, std::string relative_path,
                                    std::string name);

  friend bool operator==(const Comic&, const Comic&) = default;
};

}  // namespace tolvane::domain::entities
