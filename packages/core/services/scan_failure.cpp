/*
 * Sorts a VFS error into a scan failure kind, looking at the error first and the source type
 * second, and keeps its text.
 */
#include "core/services/scan_failure.hpp"

#include "core/services/comic_location.hpp"

namespace tolvane::core::services {

using domain::vfs::IoErrorKind;
using domain::vfs::VfsErrorKind;

ScanFailure root_scan_failure(const domain::vfs::VfsError& error,
                              domain::entities::SourceType type) {
  const bool io = error.kind() == VfsErrorKind::Io;
  ScanFailureKind kind = ScanFailureKind::kOther;
  if (error.kind() == VfsErrorKind::NotFound ||
      (io && error.io_error().kind == IoErrorKind::NotFound)) {
    kind = ScanFailureKind::kFolderGone;
  } else if (error.kind() == VfsErrorKind::PermissionDenied ||
             (io && error.io_error().kind == IoErrorKind::PermissionDenied)) {
    kind = ScanFailureKind::kPermissionDenied;
  } else if (is_remote_source(type)) {
    // Reached only after the two specific causes, so a missing folder on a remote source still
    // gives kFolderGone; other errors on non-remote sources stay kOther.
    kind = ScanFailureKind::kCannotConnect;
  }
  return {kind, error.to_string()};
}

}  // namespace tolvane::core::services
