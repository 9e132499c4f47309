#pragma once

// Why a comic's pages could not be listed, as the reader says it in place of its pages: the
// comic is no longer where the library has it, its server does not answer, its archive is
// damaged, or something else failed. Nothing is removed from the library for it.
// Pure; any thread.

#include <cstdint>
#include <optional>
#include <string>

#include "domain/entities/comic.hpp"
#include "domain/entities/source.hpp"
#include "domain/vfs/vfs_error.hpp"

namespace tolvane::core::services {

enum class UnavailableReason : std::uint8_t { kMissing, kUnreachable, kDamaged, kOther };

struct ComicUnavailable {
  UnavailableReason reason = UnavailableReason::kOther;
  // The comic's name, and where the library has it: a local path, or a remote location without
  // its credentials.
  std::string name;
  std::string location;
  // The failure's own text, such as "URI not found: local:/comics/a.cbz" (credentials removed).
  std::string cause;

  friend bool operator==(const ComicUnavailable&, const ComicUnavailable&) = default;
};

// What `error`, met while listing the pages of `comic`, tells the reader. `source` is the
// comic's source row; none when it is no longer in the library (the comic is then missing).
// Not found is missing; an archive or document that does not parse, or data that fails its own
// checks, is damaged; any other I/O failure of a remote source is an unreachable server.
[[nodiscard]] ComicUnavailable comic_unavailable(const domain::entities::Comic& comic,
                                                 const std::optional<domain::entities::Source>& source,
                                                 const domain::vfs::VfsError& error);

}  // namespace tolvane::core::services
