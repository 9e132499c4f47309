/*
 * Builds the update feed's addresses, reads its release list and picks the release to install. The
 * list's text becomes records first, and a malformed record fails the whole list. Choosing comes
 * after, and the file name, size and hash are checked only for the release chosen, so a gap in
 * another one does no harm. Hashes are lower-cased while reading, which the check at choosing
 * relies on.
 */
#include "desktop/update/release_feed.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace tolvane::desktop::update {
namespace {

// Works byte by byte, so a UTF-8 "é" becomes "%C3%A9". A slash is encoded too, which keeps a file
// name within one path segment.
std::string percent_encode(std::string_view text) {
  std::string out;
  for (const char c : text) {
    // Where char is signed, a byte above 127 would be formatted as a negative number without this
    // cast.
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                            (byte >= '0' && byte <= '9') || c == '-' || c == '.' || c == '_' ||
                            c == '~';
    if (unreserved) {
      out.push_back(c);
    } else {
      out += fmt::format("%{:02X}", byte);
    }
  }
  return out;
}

// Lets a feed address be given with or without a final slash: "feed//" becomes "feed". The result
// points into the caller's text and must not outlive it.
std::string_view without_trailing_slashes(std::string_view url) {
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  return url;
}

// The record's text members, by their names in the list.
struct TextMember {
  const char* key;
  std::string ReleaseRecord::*field;
};
constexpr TextMember kTextMembers[] = {
    {"PackageId", &ReleaseRecord::package_id}, {"Version", &ReleaseRecord::version},
    {"Type", &ReleaseRecord::type},            {"FileName", &ReleaseRecord::file_name},
    {"SHA1", &ReleaseRecord::sha1},            {"SHA256", &ReleaseRecord::sha256},
    {"NotesMarkdown", &ReleaseRecord::notes_markdown},
    {"NotesHtml", &ReleaseRecord::notes_html},
};

// Upper-case digits are refused, so the text must have been through `lower_case`; 64 digits stand
// for the 32 bytes of the hash.
bool is_sha256_hex(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

std::string lower_case(std::string text) {
  // Only ASCII letters change, independent of the locale.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return text;
}

}  // namespace

std::string release_list_url(std::string_view feed_url, const InstallManifest& manifest) {
  // For channel "beta", version "1.2.0", id "app" and staging id "s1" this ends in
  // "/releases.beta.json?localVersion=1.2.0&id=app&stagingId=s1".
  return fmt::format("{}/releases.{}.json?localVersion={}&id={}&stagingId={}",
                     without_trailing_slashes(feed_url), percent_encode(manifest.channel),
                     percent_encode(manifest.version), percent_encode(manifest.id),
                     percent_encode(manifest.staging_id));
}

std::string package_url(std::string_view feed_url, std::string_view file_name) {
  return fmt::format("{}/{}", without_trailing_slashes(feed_url), percent_encode(file_name));
}

std::expected<std::vector<ReleaseRecord>, std::string> parse_release_list(std::string_view body) {
  // The last argument turns exceptions off; bad text gives a discarded value instead.
  const nlohmann::json json = nlohmann::json::parse(body, nullptr, false);
  if (json.is_discarded()) return std::unexpected(std::string("release list is not JSON"));
  if (!json.is_object()) {
    return std::unexpected(std::string("release list is not a JSON object"));
  }
  const auto assets = json.find("Assets");
  if (assets == json.end() || !assets->is_array()) {
    return std::unexpected(std::string("release list has no \"Assets\" array"));
  }
  std::vector<ReleaseRecord> records;
  for (std::size_t i = 0; i < assets->size(); ++i) {
    const nlohmann::json& asset = (*assets)[i];
    if (!asset.is_object()) {
      return std::unexpected(fmt::format("release list asset {} is not an object", i));
    }
    ReleaseRecord record;
    for (const TextMember& member : kTextMembers) {
      const auto value = asset.find(member.key);
      // A missing or null member leaves the field as it was constructed; only a value of another
      // type is an error.
      if (value == asset.end() || value->is_null()) continue;
      if (!value->is_string()) {
        return std::unexpected(
            fmt::format("release list asset {}: \"{}\" is not text", i, member.key));
      }
      record.*member.field = value->get<std::string>();
    }
    if (!SemanticVersion::parse(record.version)) {
      return std::unexpected(
          fmt::format("release list asset {}: bad \"Version\" \"{}\"", i, record.version));
    }
    if (const auto size = asset.find("Size"); size != asset.end() && !size->is_null()) {
      // Negative numbers, fractions and quoted numbers all fail here. A missing size is let
      // through and matters only if this release is chosen.
      if (!size->is_number_unsigned()) {
        return std::unexpected(
            fmt::format("release list asset {}: \"Size\" is not a byte count", i));
      }
      record.size = size->get<std::uint64_t>();
    }
    record.sha256 = lower_case(std::move(record.sha256));
    records.push_back(std::move(record));
  }
  return records;
}

// Also applied to a version before it becomes a folder name. The texts are worded to follow "has"
// in the callers' messages. The empty case must come first, as front() needs a character.
std::optional<std::string> file_name_problem(std::string_view name) {
  if (name.empty()) return "an empty file name";
  if (name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos) {
    return "a file name holding a path separator";
  }
  if (name.find('\0') != std::string_view::npos) return "a file name holding NUL";
  // Refused anywhere in the name, so "a..b" fails as well.
  if (name.find("..") != std::string_view::npos) return "a file name holding \"..\"";
  if (name.front() == '.') return "a file name beginning with \".\"";
  return std::nullopt;
}

// None means there is nothing newer to install. An error means the newest release cannot be used;
// an older one is not tried in its place.
std::expected<std::optional<ReleaseRecord>, std::string> newest_full_release(
    const std::vector<ReleaseRecord>& records, const SemanticVersion& installed) {
  const ReleaseRecord* newest = nullptr;
  std::optional<SemanticVersion> newest_version;
  for (const ReleaseRecord& record : records) {
    if (lower_case(record.type) != "full") continue;
    const auto version = SemanticVersion::parse(record.version);
    if (!version || *version <= installed) continue;
    // With 1.2.0 installed and full releases 1.1.0, 1.4.0 and 1.3.0 listed, the first is skipped
    // as old, 1.4.0 is taken and 1.3.0 does not displace it. Of two equal versions the one listed
    // first stays.
    if (!newest_version || *version > *newest_version) {
      newest = &record;
      newest_version = version;
    }
  }
  if (newest == nullptr) return std::nullopt;
  if (auto problem = file_name_problem(newest->file_name)) {
    return std::unexpected(fmt::format("release {} has {}: \"{}\"", newest->version, *problem,
                                       newest->file_name));
  }
  if (!newest->size) {
    return std::unexpected(fmt::format("release {} lists no \"Size\"", newest->version));
  }
  if (!is_sha256_hex(newest->sha256)) {
    return std::unexpected(
        fmt::format("release {} lists no usable \"SHA256\"", newest->version));
  }
  // Returns a copy, since `newest` points into the caller's list.
  return *newest;
}

}  // namespace tolvane::desktop::update
