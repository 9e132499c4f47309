#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/entities/utc_time.hpp"

namespace tolvane::domain::entities {

// The kind of a source, stored as its text ("local", "single", "smb", "webdav", "ftp").
enum class SourceType : std::uint8_t { Local, Single, Smb, Webdav, Ftp };

// The stored text of a kind.
[[nodiscard]] std::string_view as_str(SourceType type);

// Compares byte for byte, without trimming or case folding; any other text fails with
// "Unknown source type: " and the text.
[[nodiscard]] std::expected<SourceType, std::string> parse_source_type(std::string_view text);

// A place where comics are found: a row of the `sources` table. A plain value.
struct Source {
  std::string id;
  std::string name;
  // A local path for Local and Single; for the remote kinds "<scheme>://host[:port]/folder",
  // never with credentials.
  std::string path;
  UtcDateTime added_time{};
  std::optional<UtcDateTime> last_scan_time;
  bool is_enabled = true;
  SourceType source_type = SourceType::Local;
  std::optional<std::string> username;
  // In clear only in memory; the source repository stores it encrypted.
  std::optional<std::string> password;
  // The stored text of a password that was sealed but cannot be opened now (another master key,
  // damaged bytes); `password` is then absent. The source repository writes it back unchanged
  // while `password` stays absent, so a passing key problem does not lose the saved password.
  // Whoever clears a source's password on purpose clears this too.
  std::optional<std::string> undecryptable_password;
  std::optional<std::string> domain;
  // As the user entered it; `path` already carries whatever port is needed.
  std::optional<std::uint16_t> port;
  std::optional<std::vector<std::uint8_t>> security_bookmark;
  // Filled by the source repository when it reads sources; no column.
  std::optional<std::int64_t> comic_count;

  // A local source not yet stored: a new id, added now, enabled, every optional value absent.
  [[nodiscard]] static Source create(std::string name, std::string path);

  // The location handed to the virtual file system: for a remote kind with a user name, `path`
  // with "user[:password]@" inserted after its first "://", both percent-encoded (every byte but
  // ASCII letters and digits as %XX); otherwise `path` unchanged. The result carries credentials
  // in clear: never log or show it, only its redacted form. Never fails.
  [[nodiscard]] std::string connection_uri() const;

  friend bool operator==(const Source&, const Source&) = default;
};

}  // namespace tolvane::domain::entities
