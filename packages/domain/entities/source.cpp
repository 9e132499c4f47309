/*
 * Translates source kinds to and from their stored texts through one shared table, builds new
 * sources and composes the locations used to reach them. Credentials are percent-encoded before
 * they are spliced into the path, so an "@", ":" or "/" inside them cannot be taken for a URI
 * delimiter.
 */
#include "domain/entities/source.hpp"

#include <array>

#include "domain/entities/uuid.hpp"

namespace tolvane::domain::entities {
namespace {

struct SourceTypeText {
  SourceType type;
  std::string_view text;
};

constexpr std::array<SourceTypeText, 5> kSourceTypeTexts{{
    {SourceType::Local, "local"},
    {SourceType::Single, "single"},
    {SourceType::Smb, "smb"},
    {SourceType::Webdav, "webdav"},
    {SourceType::Ftp, "ftp"},
}};

bool is_ascii_alphanumeric(unsigned char byte) {
  return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
         (byte >= '0' && byte <= '9');
}

// Stricter than a URI needs ("-", ".", "_" and "~" are encoded too), so that the providers'
// decoding and every redaction see only letters, digits and %XX.
std::string percent_encode(std::string_view text) {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (const char c : text) {
    // A plain char may be negative for bytes above 0x7F, and the shift below would then index
    // before the digits.
    const auto byte = static_cast<unsigned char>(c);
    if (is_ascii_alphanumeric(byte)) {
      out.push_back(c);
    } else {
      out.push_back('%');
      // High half first: "@" is 0x40 and becomes "%40".
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0x0F]);
    }
  }
  return out;
}

}  // namespace

std::string_view as_str(SourceType type) {
  for (const auto& entry : kSourceTypeTexts) {
    if (entry.type == type) return entry.text;
  }
  // Reached only by a value outside the enumeration, since every enumerator has a table row.
  return "local";
}

std::expected<SourceType, std::string> parse_source_type(std::string_view text) {
  for (const auto& entry : kSourceTypeTexts) {
    if (entry.text == text) return entry.type;
  }
  return std::unexpected("Unknown source type: " + std::string(text));
}

Source Source::create(std::string name, std::string path) {
  Source source;
  source.id = new_uuid_v4();
  source.name = std::move(name);
  source.path = std::move(path);
  source.added_time = utc_now();
  return source;
}

std::string Source::connection_uri() const {
  const bool remote = source_type == SourceType::Smb || source_type == SourceType::Webdav ||
                      source_type == SourceType::Ftp;
  if (!remote || !username) return path;
  const std::size_t scheme_end = path.find("://");
  if (scheme_end == std::string::npos) return path;

  std::string credentials = percent_encode(*username);
  const std::string encoded_password = percent_encode(password.value_or(""));
  // An absent and an empty password come out alike, as "user@" without a colon.
  if (!encoded_password.empty()) {
    credentials += ':';
    credentials += encoded_password;
  }
  const std::size_t insert_at = scheme_end + 3;
  std::string uri;
  uri.reserve(path.size() + credentials.size() + 1);
  uri.append(path, 0, insert_at);
  uri += credentials;
  uri += '@';
  uri.append(path, insert_at);
  return uri;
}

}  // namespace tolvane::domain::entities
