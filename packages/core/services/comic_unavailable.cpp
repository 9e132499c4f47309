/*
 * Turns an error met while listing pages into what the reader shows. The error is tested for
 * absence, then damage, then an unreachable server, and the first match decides the reason. The
 * location comes from the same join that builds the comic's URI.
 */
#include "core/services/comic_unavailable.hpp"

#include "core/services/comic_location.hpp"
#include "domain/vfs/vfs_uri.hpp"

namespace tolvane::core::services {
namespace {

using domain::vfs::IoErrorKind;
using domain::vfs::VfsError;
using domain::vfs::VfsErrorCause;
using domain::vfs::VfsErrorKind;

bool not_found(const VfsError& error) {
  return error.kind() == VfsErrorKind::NotFound ||
         (error.kind() == VfsErrorKind::Io && error.io_error().kind == IoErrorKind::NotFound);
}

bool damaged(const VfsError& error) {
  switch (error.kind()) {
    case VfsErrorKind::Zip:
    case VfsErrorKind::AsyncZip:
    case VfsErrorKind::Pdf:
      return true;
    // Bad data can also arrive as an I/O error. Catching it here keeps a corrupt archive on a
    // remote source from being reported as an unreachable server.
    case VfsErrorKind::Io:
      return error.cause() == VfsErrorCause::DamagedData ||
             error.io_error().kind == IoErrorKind::InvalidData;
    default:
      return error.cause() == VfsErrorCause::DamagedData;
  }
}

UnavailableReason reason_of(const VfsError& error, bool remote) {
  if (not_found(error)) return UnavailableReason::kMissing;
  if (damaged(error)) return UnavailableReason::kDamaged;
  // Reached only by I/O errors that are neither absence nor damage. The same error on a local
  // source falls through to kOther.
  if (remote && error.kind() == VfsErrorKind::Io) return UnavailableReason::kUnreachable;
  return UnavailableReason::kOther;
}

}  // namespace

ComicUnavailable comic_unavailable(const domain::entities::Comic& comic,
                                   const std::optional<domain::entities::Source>& source,
                                   const VfsError& error) {
  // These values are already the full answer for a comic without a source row: it counts as
  // missing whatever the error was.
  ComicUnavailable unavailable{.reason = UnavailableReason::kMissing,
                               .name = comic.name,
                               .location = comic.relative_path,
                               .cause = domain::vfs::redact_uri_credentials(error.to_string())};
  // Without its source row the comic has no place left: its relative path is all there is.
  if (!source) return unavailable;
  const bool remote = is_remote_source(source->source_type);
  unavailable.reason = reason_of(error, remote);
  const std::string location = comic_location_text(*source, comic);
  unavailable.location = remote ? domain::vfs::redact_uri_credentials(location) : location;
  return unavailable;
}

}  // namespace tolvane::core::services
