#pragma once

// `ArchivePasswordResolver`: what the archive readers ask for the passwords of an encrypted
// archive. The program installs one (the password service) in the registry; until then there is
// none, and encrypted members fail with PasswordRequired.
//
// The archive key is the text form of the archive's URI, credentials included: the key matches
// what the user typed or saved for that archive. It is never logged or shown.
//
// Implementations are shared between threads and must be safe for concurrent use. Both
// operations may block (they read the library database): call them from blocking threads.

#include <string>
#include <string_view>
#include <vector>

namespace tolvane::domain::vfs {

class ArchivePasswordResolver {
 public:
  virtual ~ArchivePasswordResolver() = default;

  // 1. The passwords to try for the archive, in the order to try them.
  [[nodiscard]] virtual std::vector<std::string> candidate_passwords(
      std::string_view archive_key) = 0;

  // 2. Tells the resolver which password opened the archive.
  virtual void remember_password(std::string_view archive_key, std::string_view password) = 0;
};

}  // namespace tolvane::domain::vfs
