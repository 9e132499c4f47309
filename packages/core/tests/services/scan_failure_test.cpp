/*
 * Checks how a failure to scan a source's root is sorted into the kinds shown to the user. The
 * error's own kind is looked at first, and the source type decides what is left over.
 */
#include "core/services/scan_failure.hpp"

#include <gtest/gtest.h>

namespace tolvane::core::services {
namespace {

using domain::entities::SourceType;
using domain::vfs::IoError;
using domain::vfs::IoErrorKind;
using domain::vfs::VfsError;

TEST(RootScanFailure, MissingAndRefusedByTheirKindAnyOtherRemoteFailureIsTheConnection) {
  // A missing or refused root is recognized both as a VfsError of its own and as an I/O error of
  // that kind, on local and remote sources.
  const struct {
    const char* label;
    VfsError error;
    SourceType type;
    ScanFailureKind kind;
  } cases[] = {
      {"gone", VfsError::not_found("local:/gone"), SourceType::Local, ScanFailureKind::kFolderGone},
      {"gone on a server", VfsError::not_found("webdav://h/x"), SourceType::Webdav,
       ScanFailureKind::kFolderGone},
      {"gone, by the system", VfsError::io(IoError::make(IoErrorKind::NotFound, "No such file")),
       SourceType::Local, ScanFailureKind::kFolderGone},
      {"refused", VfsError::permission_denied("local:/x"), SourceType::Local,
       ScanFailureKind::kPermissionDenied},
      {"refused, by the system",
       VfsError::io(IoError::make(IoErrorKind::PermissionDenied, "Permission denied")),
       SourceType::Smb, ScanFailureKind::kPermissionDenied},
      {"a server down", VfsError::io(IoError::other("Connection refused")), SourceType::Webdav,
       ScanFailureKind::kCannotConnect},
      {"a time-out", VfsError::io(IoError::make(IoErrorKind::TimedOut, "timed out")),
       SourceType::Ftp, ScanFailureKind::kCannotConnect},
      {"a local read error", VfsError::io(IoError::other("I/O error")), SourceType::Local,
       ScanFailureKind::kOther},
  };
  for (const auto& c : cases) {
    // The type matters for the remaining errors: IoError::other gives kCannotConnect for Webdav
    // but kOther for Local.
    const ScanFailure failure = root_scan_failure(c.error, c.type);
    EXPECT_EQ(failure.kind, c.kind) << c.label;
    EXPECT_EQ(failure.message, c.error.to_string()) << c.label << ": the logs keep the text";
  }
}

}  // namespace
}  // namespace tolvane::core::services
