#include "domain/vfs/vfs_error.hpp"

#include <string_view>

#include <gtest/gtest.h>

namespace tolvane::domain::vfs {
namespace {

TEST(VfsError, EveryKindPrintsItsDisplayAndDebugText) {
  struct Case {
    VfsError error;
    VfsErrorKind kind;
    std::string_view display;
    std::string_view debug;
  };
  const Case cases[] = {
      {VfsError::not_found("local:/a.cbz"), VfsErrorKind::NotFound, "URI not found: local:/a.cbz",
       R"(NotFound("local:/a.cbz"))"},
      {VfsError::invalid_uri("Invalid ZIP URI: x"), VfsErrorKind::InvalidUri,
       "Invalid URI: Invalid ZIP URI: x", R"(InvalidUri("Invalid ZIP URI: x"))"},
      {VfsError::unknown_scheme("ftps"), VfsErrorKind::UnknownScheme,
       "Provider not registered for scheme: ftps", R"(UnknownScheme("ftps"))"},
      {VfsError::io(IoError::unexpected_eof("range read beyond mmap bounds")), VfsErrorKind::Io,
       "IO error: range read beyond mmap bounds",
       R"(Io(IoError { kind: UnexpectedEof, message: "range read beyond mmap bounds" }))"},
      {VfsError::zip("EOCD not found"), VfsErrorKind::Zip, "ZIP error: EOCD not found",
       R"(Zip("EOCD not found"))"},
      {VfsError::async_zip("bad"), VfsErrorKind::AsyncZip, "Async ZIP error: bad",
       R"(AsyncZip("bad"))"},
      {VfsError::not_a_directory("local:/f"), VfsErrorKind::NotADirectory,
       "Not a directory: local:/f", R"(NotADirectory("local:/f"))"},
      {VfsError::not_a_file("zip:local:/a.cbz!/"), VfsErrorKind::NotAFile,
       "Not a file: zip:local:/a.cbz!/", R"(NotAFile("zip:local:/a.cbz!/"))"},
      {VfsError::permission_denied("local:C:\\x"), VfsErrorKind::PermissionDenied,
       "Permission denied: local:C:\\x", R"(PermissionDenied("local:C:\\x"))"},
      {VfsError::password_required("local:/a.cbz"), VfsErrorKind::PasswordRequired,
       "Password required to decrypt archive: local:/a.cbz",
       R"(PasswordRequired { path: "local:/a.cbz" })"},
      // The key keeps a remote source's password; its texts do not.
      {VfsError::password_required("smb://user:secret@nas/a.cbz"), VfsErrorKind::PasswordRequired,
       "Password required to decrypt archive: smb://nas/a.cbz",
       R"(PasswordRequired { path: "smb://nas/a.cbz" })"},
      {VfsError::random_access_not_supported(
           "stream-backed VfsFile cannot be used as random access source"),
       VfsErrorKind::RandomAccessNotSupported,
       "Random access not supported for: stream-backed VfsFile cannot be used as random access "
       "source",
       R"(RandomAccessNotSupported("stream-backed VfsFile cannot be used as random access source"))"},
      {VfsError::pdf("load failed"), VfsErrorKind::Pdf, "PDF error: load failed",
       R"(Pdf("load failed"))"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.kind(), c.kind) << c.display;
    EXPECT_EQ(c.error.to_string(), c.display);
    EXPECT_EQ(fmt::format("{}", c.error), c.display);
    EXPECT_EQ(c.error.debug_string(), c.debug);
  }
}

TEST(VfsError, PasswordRequiredKeepsTheRawKeyForMatching) {
  const VfsError error = VfsError::password_required("zip:smb://user:secret@nas/a.zip!/b.cbz");
  EXPECT_EQ(error.text(), "zip:smb://user:secret@nas/a.zip!/b.cbz");
  EXPECT_EQ(error, VfsError::password_required("zip:smb://user:secret@nas/a.zip!/b.cbz"));
  EXPECT_NE(error, VfsError::password_required("zip:smb://nas/a.zip!/b.cbz"));
}

TEST(VfsError, TheCauseLeavesTheTextsAlone) {
  const VfsError plain = VfsError::zip("CRC mismatch for 001.jpg");
  const VfsError damaged =
      VfsError::zip("CRC mismatch for 001.jpg").with_cause(VfsErrorCause::DamagedData);
  EXPECT_EQ(plain.cause(), VfsErrorCause::Unspecified);
  EXPECT_EQ(damaged.cause(), VfsErrorCause::DamagedData);
  EXPECT_EQ(damaged.to_string(), plain.to_string());
  EXPECT_EQ(damaged.debug_string(), plain.debug_string());
  EXPECT_NE(damaged, plain);
}

TEST(VfsError, IoErrorsKeepTheOperatingSystemText) {
  const VfsError error = VfsError::io(IoError::from_errno(ENOENT));
  EXPECT_EQ(error.io_error().kind, IoErrorKind::NotFound);
  EXPECT_EQ(error.io_error().os_code, ENOENT);
  EXPECT_EQ(error.to_string(), "IO error: No such file or directory (os error 2)");
  EXPECT_EQ(error.text(), "No such file or directory (os error 2)");
  EXPECT_EQ(IoError::from_errno(EACCES).kind, IoErrorKind::PermissionDenied);
  EXPECT_EQ(IoError::from_errno(ENOTDIR).kind, IoErrorKind::Other);
  EXPECT_EQ(IoError::from_error_code(std::make_error_code(std::errc::timed_out)).kind,
            IoErrorKind::TimedOut);
}

}  // namespace
}  // namespace tolvane::domain::vfs
