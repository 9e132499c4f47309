#pragma once

// The error of every VFS operation: one kind and its value. Errors own their texts and move
// freely between threads. The display text is fixed per kind with the value inserted; a
// `PasswordRequired` error keeps the raw archive key for matching but displays (and debugs) it
// without credentials, since display texts reach logs and the UI.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "domain/vfs/io_error.hpp"

namespace tolvane::domain::vfs {

enum class VfsErrorKind : std::uint8_t {
  NotFound,
  InvalidUri,
  UnknownScheme,
  Io,
  Zip,
  AsyncZip,
  NotADirectory,
  NotAFile,
  PermissionDenied,
  PasswordRequired,
  RandomAccessNotSupported,
  Pdf,
};

// What a failure says about the data behind it, beyond its kind, for callers that decide by it
// (the password check tells a wrong password from a damaged archive). Set by the reader that
// knows; it never changes the display text.
enum class VfsErrorCause : std::uint8_t {
  Unspecified,
  // The password was refused, or the data decrypted under it failed its integrity check.
  WrongPassword,
  // The stored data is inconsistent with its own records (CRC, sizes, headers, compression).
  DamagedData,
};

// The kind's name ("NotFound"), as the debugging form shows it.
[[nodiscard]] std::string_view vfs_error_kind_name(VfsErrorKind kind) noexcept;

class VfsError {
 public:
  [[nodiscard]] static VfsError not_found(std::string text) {
    return {VfsErrorKind::NotFound, std::move(text)};
  }
  [[nodiscard]] static VfsError invalid_uri(std::string text) {
    return {VfsErrorKind::InvalidUri, std::move(text)};
  }
  [[nodiscard]] static VfsError unknown_scheme(std::string scheme) {
    return {VfsErrorKind::UnknownScheme, std::move(scheme)};
  }
  [[nodiscard]] static VfsError io(IoError error) { return VfsError(std::move(error)); }
  [[nodiscard]] static VfsError zip(std::string text) {
    return {VfsErrorKind::Zip, std::move(text)};
  }
  [[nodiscard]] static VfsError async_zip(std::string text) {
    return {VfsErrorKind::AsyncZip, std::move(text)};
  }
  [[nodiscard]] static VfsError not_a_directory(std::string text) {
    return {VfsErrorKind::NotADirectory, std::move(text)};
  }
  [[nodiscard]] static VfsError not_a_file(std::string text) {
    return {VfsErrorKind::NotAFile, std::move(text)};
  }
  [[nodiscard]] static VfsError permission_denied(std::string text) {
    return {VfsErrorKind::PermissionDenied, std::move(text)};
  }
  // `path` is the archive key: the archive's URI text, credentials included.
  [[nodiscard]] static VfsError password_required(std::string path) {
    return {VfsErrorKind::PasswordRequired, std::move(path)};
  }
  [[nodiscard]] static VfsError random_access_not_supported(std::string text) {
    return {VfsErrorKind::RandomAccessNotSupported, std::move(text)};
  }
  [[nodiscard]] static VfsError pdf(std::string text) {
    return {VfsErrorKind::Pdf, std::move(text)};
  }

  // This error with `cause` set.
  [[nodiscard]] VfsError with_cause(VfsErrorCause cause) && {
    cause_ = cause;
    return std::move(*this);
  }

  [[nodiscard]] VfsErrorKind kind() const noexcept { return kind_; }
  [[nodiscard]] VfsErrorCause cause() const noexcept { return cause_; }
  // The value of a text kind; the raw archive key of `PasswordRequired` (its `path`); the I/O
  // error's message for `Io`.
  [[nodiscard]] const std::string& text() const noexcept {
    return kind_ == VfsErrorKind::Io ? io_.message : text_;
  }
  // The I/O error of an `Io` error; for any other kind an empty `Other` error.
  [[nodiscard]] const IoError& io_error() const noexcept { return io_; }

  // The display text, such as "URI not found: local:/a.cbz".
  [[nodiscard]] std::string to_string() const;
  // The kind's name and its value: NotFound("..."), Io(IoError { ... }),
  // PasswordRequired { path: "..." } (the path redacted).
  [[nodiscard]] std::string debug_string() const;

  friend bool operator==(const VfsError&, const VfsError&) = default;

 private:
  VfsError(VfsErrorKind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  explicit VfsError(IoError error) : kind_(VfsErrorKind::Io), io_(std::move(error)) {}

  VfsErrorKind kind_;
  VfsErrorCause cause_ = VfsErrorCause::Unspecified;
  std::string text_;
  IoError io_;
};

}  // namespace tolvane::domain::vfs

template <>
struct fmt::formatter<tolvane::domain::vfs::VfsError> : fmt::formatter<std::string_view> {
  auto format(const tolvane::domain::vfs::VfsError& error, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(error.to_string(), ctx);
  }
};
