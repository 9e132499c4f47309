/*
 * Turns an error into its texts: the bare kind name, the display text and the debugging form. Each
 * switch goes by the kind; `Io` takes its value from `io_`, the other kinds from `text_`. The
 * archive key of `PasswordRequired` is redacted in both longer forms, while `text()` still hands
 * out the raw key.
 */
#include "domain/vfs/vfs_error.hpp"

#include "domain/vfs/internal/debug_quote.hpp"
#include "domain/vfs/vfs_uri.hpp"

namespace tolvane::domain::vfs {

std::string_view vfs_error_kind_name(VfsErrorKind kind) noexcept {
  // There is no default label, so a compiler that warns about unhandled enumerators points here
  // when a kind is added.
  switch (kind) {
    case VfsErrorKind::NotFound:
      return "NotFound";
    case VfsErrorKind::InvalidUri:
      return "InvalidUri";
    case VfsErrorKind::UnknownScheme:
      return "UnknownScheme";
    case VfsErrorKind::Io:
      return "Io";
    case VfsErrorKind::Zip:
      return "Zip";
    case VfsErrorKind::AsyncZip:
      return "AsyncZip";
    case VfsErrorKind::NotADirectory:
      return "NotADirectory";
    case VfsErrorKind::NotAFile:
      return "NotAFile";
    case VfsErrorKind::PermissionDenied:
      return "PermissionDenied";
    case VfsErrorKind::PasswordRequired:
      return "PasswordRequired";
    case VfsErrorKind::RandomAccessNotSupported:
      return "RandomAccessNotSupported";
    case VfsErrorKind::Pdf:
      return "Pdf";
  }
  // Reached only by a value outside the enumerators.
  return "Io";
}

std::string VfsError::to_string() const {
  switch (kind_) {
    case VfsErrorKind::NotFound:
      return fmt::format("URI not found: {}", text_);
    case VfsErrorKind::InvalidUri:
      return fmt::format("Invalid URI: {}", text_);
    case VfsErrorKind::UnknownScheme:
      return fmt::format("Provider not registered for scheme: {}", text_);
    case VfsErrorKind::Io:
      // `text_` stays empty for this kind, so the message has to come from `io_`.
      return fmt::format("IO error: {}", io_.message);
    case VfsErrorKind::Zip:
      return fmt::format("ZIP error: {}", text_);
    case VfsErrorKind::AsyncZip:
      return fmt::format("Async ZIP error: {}", text_);
    case VfsErrorKind::NotADirectory:
      return fmt::format("Not a directory: {}", text_);
    case VfsErrorKind::NotAFile:
      return fmt::format("Not a file: {}", text_);
    case VfsErrorKind::PermissionDenied:
      return fmt::format("Permission denied: {}", text_);
    case VfsErrorKind::PasswordRequired:
      return fmt::format("Password required to decrypt archive: {}", redact_uri_credentials(text_));
    case VfsErrorKind::RandomAccessNotSupported:
      return fmt::format("Random access not supported for: {}", text_);
    case VfsErrorKind::Pdf:
      return fmt::format("PDF error: {}", text_);
  }
  return {};
}

std::string VfsError::debug_string() const {
  switch (kind_) {
    case VfsErrorKind::Io:
      return fmt::format("Io({})", io_.debug_string());
    case VfsErrorKind::PasswordRequired:
      // Doubled braces are the fmt escape for literal ones. Redaction runs before quoting, so that
      // it sees the key as stored and not a quoted form of it.
      return fmt::format("PasswordRequired {{ path: {} }}",
                         internal::debug_quote(redact_uri_credentials(text_)));
    // Kinds with a single text share this form, as in NotFound("..."). A new kind lands here
    // without a compiler warning, so one that carries credentials needs its own case.
    default:
      return fmt::format("{}({})", vfs_error_kind_name(kind_), internal::debug_quote(text_));
  }
}

}  // namespace tolvane::domain::vfs
