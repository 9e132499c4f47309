#pragma once

// The Secret Service side of the credential store, over libsecret. Blocking; any thread.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::platform::credentials::internal {

struct KeyringHandle;

class KeyringConnection {
 public:
  // A connection when the session bus offers a Secret Service (its name is owned or can be
  // started); none when there is no session bus or nothing on it serves secrets; an error when
  // the offered service cannot be reached.
  [[nodiscard]] static std::expected<std::shared_ptr<KeyringConnection>, std::string>
  connect_if_offered();

  // The secret of the item with these attributes, or nothing when the keyring holds none. A
  // matching item that is locked, or a locked default collection when none matches, is an error:
  // a locked keyring cannot tell whether the item exists.
  [[nodiscard]] std::expected<std::optional<std::string>, std::string> lookup(
      std::string_view service, std::string_view account) const;
  // Replaces the secret of the matching item, or creates one in the default collection. Never
  // prompts: a locked keyring is an error.
  [[nodiscard]] std::expected<void, std::string> store(std::string_view service,
                                                       std::string_view account,
                                                       std::string_view secret) const;

  explicit KeyringConnection(std::unique_ptr<KeyringHandle> handle);
  ~KeyringConnection();
  KeyringConnection(const KeyringConnection&) = delete;
  KeyringConnection& operator=(const KeyringConnection&) = delete;

 private:
  std::unique_ptr<KeyringHandle> handle_;
};

}  // namespace tolvane::platform::credentials::internal
