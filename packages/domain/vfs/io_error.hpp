#pragma once

// The I/O error value of the VFS: a kind and a message. An operating-system error keeps the
// system's text and code; errors the program makes itself carry their own message. The message
// alone is the display text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

namespace tolvane::domain::vfs {

enum class IoErrorKind : std::uint8_t {
  NotFound,
  PermissionDenied,
  UnexpectedEof,
  TimedOut,
  InvalidData,
  InvalidInput,
  WriteZero,
  Interrupted,
  Other,
};

// The kind's name as the debugging form shows it ("UnexpectedEof").
[[nodiscard]] std::string_view io_error_kind_name(IoErrorKind kind) noexcept;

struct IoError {
  IoErrorKind kind = IoErrorKind::Other;
  std::string message;
  // The errno value for an operating-system error, absent for errors made by the program.
  std::optional<int> os_code;

  // An error made by the program.
  [[nodiscard]] static IoError make(IoErrorKind kind, std::string message);
  [[nodiscard]] static IoError other(std::string message) {
    return make(IoErrorKind::Other, std::move(message));
  }
  [[nodiscard]] static IoError unexpected_eof(std::string message) {
    return make(IoErrorKind::UnexpectedEof, std::move(message));
  }
  // An operating-system error: kind from the errno value, message "<system text> (os error N)".
  [[nodiscard]] static IoError from_errno(int code);
  [[nodiscard]] static IoError from_error_code(const std::error_code& code);

  // The display text: the message.
  [[nodiscard]] const std::string& to_string() const noexcept { return message; }
  // "IoError { kind: UnexpectedEof, message: \"...\" }".
  [[nodiscard]] std::string debug_string() const;

  friend bool operator==(const IoError&, const IoError&) = default;
};

}  // namespace tolvane::domain::vfs

template <>
struct fmt::formatter<tolvane::domain::vfs::IoError> : fmt::formatter<std::string_view> {
  auto format(const tolvane::domain::vfs::IoError& error, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(error.message, ctx);
  }
};
