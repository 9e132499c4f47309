#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "domain/entities/source.hpp"
#include "domain/secrets/password_cipher.hpp"
#include "persistence/database/database.hpp"
#include "persistence/result.hpp"

namespace tolvane::persistence::repositories {

// The rows of `sources` as Source records, each read with the number of comics the library
// holds for it. A light handle: copy it freely, call it from any thread; each call blocks on the
// database lock for its whole run, the cipher's work included.
//
// Reads hand no failure to the caller (an empty list or none) and leave out rows whose values do
// not fit the record. Writes give success or "Failed to ...: " with SQLite's or the cipher's
// text; a poisoned database gives its lock text.
//
// Passwords are stored sealed, as padded base64. A stored text that is not base64, or too short
// to be sealed, is a password stored in clear by older versions and reads as it is. One that
// looks sealed but does not open under the current key is not used: the record gets no password
// and keeps the stored text in `undecryptable_password`, which `update` writes back unchanged
// until a new password is set.
class SourceRepository {
 public:
  SourceRepository(database::Database database,
                   std::shared_ptr<const domain::secrets::PasswordCipher> cipher)
      : database_(std::move(database)), cipher_(std::move(cipher)) {}

  // Every source, by name in byte order ("Beta" before "alpha").
  [[nodiscard]] std::vector<domain::entities::Source> get_all() const;
  // As get_all, with `comic_count` left empty: counting walks every comic of the library, which
  // a lookup by location (on each read of an encrypted page) cannot afford.
  [[nodiscard]] std::vector<domain::entities::Source> get_all_without_comic_counts() const;
  // The enabled sources, by name in byte order.
  [[nodiscard]] std::vector<domain::entities::Source> get_enabled() const;
  [[nodiscard]] std::optional<domain::entities::Source> get_by_id(const std::string& id) const;
  // The source whose path is `path` byte for byte (paths are unique), with `comic_count` left
  // empty: a lookup by the path's index, whatever the size of the library.
  [[nodiscard]] std::optional<domain::entities::Source> get_by_path(const std::string& path) const;

  // Writes every column; a stored id or path fails. "Failed to add source: {}".
  [[nodiscard]] Result<void> add(const domain::entities::Source& source) const;
  // Rewrites the row with the source's id, except added_time and security_bookmark; no such row
  // is a success. "Failed to update source: {}".
  [[nodiscard]] Result<void> update(const domain::entities::Source& source) const;
  // Only the source row: its comics stay. "Failed to delete source: {}".
  [[nodiscard]] Result<void> delete_source(const std::string& id) const;

 private:
  [[nodiscard]] std::optional<domain::entities::Source> get_one(std::string_view sql,
                                                                const std::string& key,
                                                                bool with_comic_count) const;
  [[nodiscard]] std::vector<domain::entities::Source> list(std::string_view sql,
                                                           bool log_lock_and_prepare,
                                                           bool with_comic_counts) const;

  database::Database database_;
  std::shared_ptr<const domain::secrets::PasswordCipher> cipher_;
};

}  // namespace tolvane::persistence::repositories
