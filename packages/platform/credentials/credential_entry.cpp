/*
 * Reads and writes one secret, choosing between the user's keyring and a private file. `open`
 * validates the names, asks for a keyring connection and works out the file path, and it yields an
 * entry when at least one of the two is available. `read` and `write` rely on that.
 */
#include "platform/credentials/credential_entry.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "platform/credentials/internal/keyring_connection.hpp"
#include "platform/credentials/internal/secret_file.hpp"
#include "platform/folders/known_folders.hpp"

namespace tolvane::platform::credentials {
namespace {

constexpr std::string_view kCredentialsFolder = "credentials";

// The names become a file name, so they are kept to characters that cannot climb out of the
// folder or collide: '@' separates them.
bool plain_name(std::string_view name) {
  // The account comes first in the file name, so refusing a leading '.' also keeps that name from
  // starting with a dot.
  if (name.empty() || name.front() == '.') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
  });
}

}  // namespace

CredentialEntry::CredentialEntry(std::string service, std::string account,
                                 std::shared_ptr<internal::KeyringConnection> keyring,
                                 std::optional<std::filesystem::path> file)
    : service_(std::move(service)),
      account_(std::move(account)),
      keyring_(std::move(keyring)),
      file_(std::move(file)) {}

std::expected<CredentialEntry, std::string> CredentialEntry::open(std::string service,
                                                                  std::string account) {
  if (!plain_name(service) || !plain_name(account)) {
    return std::unexpected(
        std::string("credential names must be plain (letters, digits, '.', '_', '-')"));
  }
  auto keyring = internal::KeyringConnection::connect_if_offered();
  // Success may still carry a null pointer, meaning no keyring is offered; an error ends `open`
  // without falling back to the file.
  if (!keyring) return std::unexpected(keyring.error());

  std::optional<std::filesystem::path> file;
  if (auto data = folders::local_app_data()) {
    // Account "work" and service "mail" give "work@mail". Built before both strings are moved from
    // below.
    file = *data / folders::kProductFolder / kCredentialsFolder /
           fmt::format("{}@{}", account, service);
  }
  if (!*keyring && !file) {
    return std::unexpected(std::string(
        "no keyring is running and no folder for local application data is known (HOME is not "
        "set)"));
  }
  return CredentialEntry(std::move(service), std::move(account), std::move(*keyring),
                         std::move(file));
}

std::expected<std::optional<std::string>, std::string> CredentialEntry::read() const {
  if (keyring_) {
    auto secret = keyring_->lookup(service_, account_);
    // An error or a found secret is final; the file is tried when the keyring answers that it has
    // no such item.
    if (!secret || *secret) return secret;
  }
  if (!file_) return std::optional<std::string>();
  return internal::read_secret_file(*file_);
}

std::expected<void, std::string> CredentialEntry::write(std::string_view secret) const {
  if (keyring_) return keyring_->store(service_, account_, secret);
  // `file_` is set here, because `open` refuses an entry with neither keyring nor file.
  return internal::write_secret_file(*file_, secret);
}

}  // namespace tolvane::platform::credentials
