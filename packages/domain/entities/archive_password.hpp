#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "domain/entities/utc_time.hpp"

namespace tolvane::domain::entities {

// A saved password for encrypted archives: a row of `archive_passwords`. `password` is in clear
// and exists only in memory; the store keeps it encrypted in the `ciphertext` column.
struct ArchivePassword {
  std::string id;
  std::string label;
  std::string password;
  UtcDateTime created_at{};
  std::optional<UtcDateTime> last_used_at;
  std::int64_t use_count = 0;

  // A new id, made now, never used.
  [[nodiscard]] static ArchivePassword create(std::string label, std::string password);

  friend bool operator==(const ArchivePassword&, const ArchivePassword&) = default;
};

}  // namespace tolvane::domain::entities
