#pragma once

// `ArchiveUnlocker`: what the reader service and the scanner use to find out whether a comic's
// archive is locked and to have the user unlock it. The password service implements it.

#include <expected>
#include <string>

#include "domain/entities/comic.hpp"
#include "platform/runtime/task.hpp"

namespace tolvane::core::services {

// Tasks of the runtime; implementations are shared and safe for concurrent use.
class ArchiveUnlocker {
 public:
  virtual ~ArchiveUnlocker() = default;

  // 1. True when the comic is an archive that none of the passwords known now opens. Never fails:
  // a comic without a source, one that is no archive and any other read failure give false.
  [[nodiscard]] virtual platform::runtime::Task<bool> ensure_unlocked(
      domain::entities::Comic comic) = 0;

  // 2. Asks the user through the prompt handler of `context` until a typed password opens the
  // archive (true) or the user cancels (false on the first prompt). A failure is a text: the
  // retry text when the user cancelled after a wrong password, a read failure that is no wrong
  // password, or a library write that failed after the archive was unlocked.
  [[nodiscard]] virtual platform::runtime::Task<std::expected<bool, std::string>>
  unlock_interactive(domain::entities::Comic comic, std::string context) = 0;
};

}  // namespace tolvane::core::services
