#pragma once

// One entry of the user's credential store, addressed by a service name and an account name.
//
// The store is the Secret Service (through libsecret) when the session bus offers one, and a
// file readable only by the user otherwise. A lookup consults the keyring, then the file, so a
// secret written while no keyring was running is still found once one is. A keyring that is
// offered but cannot be reached or is locked is an error, never an absent entry.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::platform::credentials {

namespace internal {
class KeyringConnection;
}

enum class CredentialBackend { SecretService, File };

class CredentialEntry {
 public:
  // Opens the entry with its file under `<LocalAppData>/tolvane/credentials`.
  // Blocking (a few D-Bus round trips when a session bus exists); any thread. Fails when the names
  // are not plain ([A-Za-z0-9._-], not starting with '.'), when the bus offers a keyring that
  // cannot be reached, or when no keyring is offered and no local data folder is known.
  [[nodiscard]] static std::expected<CredentialEntry, std::string> open(std::string service,
                                                                        std::string account);

  // The secret text, or nothing when neither the keyring nor the file holds one. Blocking.
  [[nodiscard]] std::expected<std::optional<std::string>, std::string> read() const;
  // Creates the entry or replaces its secret: in the keyring when one is offered, else in the
  // file (mode 0600 in a folder of mode 0700, replaced atomically). Blocking.
  [[nodiscard]] std::expected<void, std::string> write(std::string_view secret) const;

  // Where `write` puts the secret.
  [[nodiscard]] CredentialBackend backend() const {
    return keyring_ ? CredentialBackend::SecretService : CredentialBackend::File;
  }
  // The file that holds the secret when no keyring does; none when no folder is known.
  [[nodiscard]] const std::optional<std::filesystem::path>& file_path() const { return file_; }

 private:
  CredentialEntry(std::string service, std::string account,
                  std::shared_ptr<internal::KeyringConnection> keyring,
                  std::optional<std::filesystem::path> file);

  std::string service_;
  std::string account_;
  std::shared_ptr<internal::KeyringConnection> keyring_;
  std::optional<std::filesystem::path> file_;
};

}  // namespace tolvane::platform::credentials
