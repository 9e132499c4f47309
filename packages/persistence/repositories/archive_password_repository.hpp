#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "domain/entities/archive_password.hpp"
#include "domain/entities/utc_time.hpp"
#include "domain/secrets/password_cipher.hpp"
#include "persistence/database/database.hpp"
#include "persistence/result.hpp"

namespace tolvane::persistence::repositories {

// The saved archive passwords. Unlike the other repositories, reads report their failures.
// Passwords are sealed by the cipher on every write and opened on every read; they are never
// logged. Blocking; any thread.
class ArchivePasswordRepository {
 public:
  virtual ~ArchivePasswordRepository() = default;

  // Used ones first, the most recently used first; then the never used ones; ties by creation
  // time, oldest first, then by id. One row that cannot be opened fails the whole list with
  // "Failed to decrypt archive password {id}: {cipher's text}".
  [[nodiscard]] virtual Result<std::vector<domain::entities::ArchivePassword>> list() const = 0;
  // None when no row has the id. "Failed to get archive password: {}" or the row's decrypt text.
  [[nodiscard]] virtual Result<std::optional<domain::entities::ArchivePassword>> get(
      const std::string& id) const = 0;
  // A cipher failure is returned as its text and nothing is written.
  // "Failed to add archive password: {}" (a stored id included).
  [[nodiscard]] virtual Result<void> add(
      const domain::entities::ArchivePassword& password) const = 0;
  // Changes the label and seals the password anew; times and use count stay.
  // "Failed to update archive password: {}".
  [[nodiscard]] virtual Result<void> update(const std::string& id, const std::string& label,
                                            const std::string& password) const = 0;
  // Comics that pointed at it lose their link. "Failed to delete archive password: {}".
  [[nodiscard]] virtual Result<void> delete_password(const std::string& id) const = 0;
  // Sets the last use to now and adds one to the count.
  // "Failed to record archive password use: {}".
  [[nodiscard]] virtual Result<void> record_use(const std::string& id) const = 0;
};

// A row of `archive_passwords` as stored: the password still sealed, the times in seconds.
struct StoredArchivePassword {
  std::string id;
  std::string label;
  std::vector<std::uint8_t> ciphertext;
  std::int64_t created_at = 0;
  std::optional<std::int64_t> last_used_at;
  std::int64_t use_count = 0;
};

// Opens a stored row. "Failed to decrypt archive password {}: {}" with the id and the cipher's
// text; "Invalid time in archive password {}" when a time is beyond any calendar date.
[[nodiscard]] Result<domain::entities::ArchivePassword> decrypt_password_row(
    const domain::secrets::PasswordCipher& cipher, const StoredArchivePassword& row);

class SqliteArchivePasswordRepository final : public ArchivePasswordRepository {
 public:
  SqliteArchivePasswordRepository(
      database::Database database, std::shared_ptr<const domain::secrets::PasswordCipher> cipher,
      domain::entities::UtcClock clock = domain::entities::system_utc_clock());

  [[nodiscard]] Result<std::vector<domain::entities::ArchivePassword>> list() const override;
  [[nodiscard]] Result<std::optional<domain::entities::ArchivePassword>> get(
      const std::string& id) const override;
  [[nodiscard]] Result<void> add(const domain::entities::ArchivePassword& password) const override;
  [[nodiscard]] Result<void> update(const std::string& id, const std::string& label,
                                    const std::string& password) const override;
  [[nodiscard]] Result<void> delete_password(const std::string& id) const override;
  [[nodiscard]] Result<void> record_use(const std::string& id) const override;

 private:
  database::Database database_;
  std::shared_ptr<const domain::secrets::PasswordCipher> cipher_;
  domain::entities::UtcClock clock_;
};

}  // namespace tolvane::persistence::repositories
