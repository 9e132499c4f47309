#pragma once

// Why a scan or an add of a source that the user started failed, as the sources page tells it:
// the kind picks the page's text, the message is the failure's own text, which the logs keep.

#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "domain/entities/source.hpp"
#include "domain/vfs/vfs_error.hpp"

namespace tolvane::core::services {

enum class ScanFailureKind : std::uint8_t {
  // The source's folder (or file) is not there any more.
  kFolderGone,
  // The server of a remote source did not answer, or the connection broke.
  kCannotConnect,
  kPermissionDenied,
  // Anything else: the library file, a bad stored location, a source gone from the library.
  kOther,
};

struct ScanFailure {
  ScanFailureKind kind = ScanFailureKind::kOther;
  std::string message;

  friend bool operator==(const ScanFailure&, const ScanFailure&) = default;
};

// The failure of reading the root of a source of `type`: missing and refused locations by their
// kind; any other failure of a remote source is its connection's. Pure.
[[nodiscard]] ScanFailure root_scan_failure(const domain::vfs::VfsError& error,
                                            domain::entities::SourceType type);

enum class AddSourceFailureKind : std::uint8_t {
  // The picker was dismissed: nothing to tell.
  kNoFolderChosen,
  kAlreadySource,
  kNotAFolder,
  kOther,
};

struct AddSourceFailure {
  AddSourceFailureKind kind = AddSourceFailureKind::kOther;
  std::string message;
  // The folder picked; empty when none was.
  std::string path;

  friend bool operator==(const AddSourceFailure&, const AddSourceFailure&) = default;
};

}  // namespace tolvane::core::services

// Logs show the message alone.
template <>
struct fmt::formatter<tolvane::core::services::ScanFailure> : fmt::formatter<std::string_view> {
  auto format(const tolvane::core::services::ScanFailure& failure, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(failure.message, ctx);
  }
};
template <>
struct fmt::formatter<tolvane::core::services::AddSourceFailure>
    : fmt::formatter<std::string_view> {
  auto format(const tolvane::core::services::AddSourceFailure& failure,
              fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(failure.message, ctx);
  }
};
