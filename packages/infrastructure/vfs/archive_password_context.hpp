#pragma once

// `ArchivePasswordContext`: what a read of an encrypted archive entry asks for passwords with.

#include <functional>
#include <memory>
#include <string>

#include "infrastructure/vfs/confirmed_passwords.hpp"

namespace tolvane::domain::vfs {
class ArchivePasswordResolver;
}

namespace tolvane::infrastructure::vfs {

struct ArchivePasswordContext {
  // The archive's URI text, credentials included; never logged or shown.
  std::string archive_key;
  // Absent when no resolver is installed.
  std::shared_ptr<domain::vfs::ArchivePasswordResolver> resolver;
  // The archive's confirmed passwords, kept with its index; absent: none is trusted for a capped
  // read, which then reads the entry whole first, and none is tried before the resolver's.
  std::shared_ptr<ConfirmedPasswords> confirmed;
  // Runs the telling of the resolver (`remember_password`) when the archive's confirmed password
  // has opened one more entry; a provider hands it to a job of its own, so that recording the
  // use stays off the page's path. Absent, and for a password newly found among the resolver's
  // candidates: on the reading thread, before the read returns.
  std::function<void(std::function<void()> remember)> defer_remember{};
};

}  // namespace tolvane::infrastructure::vfs
