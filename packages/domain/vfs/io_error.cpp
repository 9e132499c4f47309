/*
 * Builds I/O error values and renders them for debugging. Errors from the system go through
 * `from_errno`, which picks the kind, fetches the system's text and keeps the code; the program's
 * own errors go through `make` and carry no code. `debug_string` shows the code only when there is
 * one.
 */
#include "domain/vfs/io_error.hpp"

#include <cerrno>
#include <cstring>

#include "domain/vfs/internal/debug_quote.hpp"

namespace tolvane::domain::vfs {
namespace {

IoErrorKind kind_of_errno(int code) {
  switch (code) {
    case ENOENT:
      return IoErrorKind::NotFound;
    case EACCES:
    case EPERM:
      return IoErrorKind::PermissionDenied;
    case ETIMEDOUT:
      return IoErrorKind::TimedOut;
    case EINTR:
      return IoErrorKind::Interrupted;
    case EINVAL:
      return IoErrorKind::InvalidInput;
    default:
      return IoErrorKind::Other;
  }
}

}  // namespace

std::string_view io_error_kind_name(IoErrorKind kind) noexcept {
  switch (kind) {
    case IoErrorKind::NotFound:
      return "NotFound";
    case IoErrorKind::PermissionDenied:
      return "PermissionDenied";
    case IoErrorKind::UnexpectedEof:
      return "UnexpectedEof";
    case IoErrorKind::TimedOut:
      return "TimedOut";
    case IoErrorKind::InvalidData:
      return "InvalidData";
    case IoErrorKind::InvalidInput:
      return "InvalidInput";
    case IoErrorKind::WriteZero:
      return "WriteZero";
    case IoErrorKind::Interrupted:
      return "Interrupted";
    case IoErrorKind::Other:
      return "Other";
  }
  // Reached only by a value outside the enumerators, since the switch has no default.
  return "Other";
}

IoError IoError::make(IoErrorKind kind, std::string message) {
  return IoError{kind, std::move(message), std::nullopt};
}

IoError IoError::from_errno(int code) {
  // Must stay alive until the format call below has copied the text out, because `text` may point
  // into it.
  char buffer[256];
  // GNU strerror_r: returns a pointer that may or may not be `buffer`.
  const char* text = ::strerror_r(code, buffer, sizeof buffer);
  return IoError{kind_of_errno(code), fmt::format("{} (os error {})", text, code), code};
}

IoError IoError::from_error_code(const std::error_code& code) {
  // Values of these two categories are treated as errno numbers. A number from another category
  // means something only within that category, so just its message is kept, with kind Other and no
  // `os_code`.
  if (code.category() == std::system_category() || code.category() == std::generic_category()) {
    return from_errno(code.value());
  }
  return other(code.message());
}

std::string IoError::debug_string() const {
  if (os_code) {
    return fmt::format("IoError {{ kind: {}, message: {}, os_code: {} }}", io_error_kind_name(kind),
                       internal::debug_quote(message), *os_code);
  }
  return fmt::format("IoError {{ kind: {}, message: {} }}", io_error_kind_name(kind),
                     internal::debug_quote(message));
}

}  // namespace tolvane::domain::vfs
