#pragma once

// The update feed's release list: "releases.{channel}.json" under the feed URL, a JSON object
// whose "Assets" array describes one release package each. Parsing checks what the program
// relies on; everything else of a record is carried unchanged.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/update/installation.hpp"
#include "desktop/update/semantic_version.hpp"

namespace tolvane::desktop::update {

// One release package as the feed lists it.
struct ReleaseRecord {
  std::string package_id;
  std::string version;
  // "Full" or "Delta".
  std::string type;
  std::string file_name;
  // Listed, never trusted: SHA-1 no longer proves anything.
  std::string sha1;
  // Lower-case hex; present and 64 digits in every record `newest_full_release` gives.
  std::string sha256;
  std::optional<std::uint64_t> size;
  std::string notes_markdown;
  std::string notes_html;

  bool operator==(const ReleaseRecord&) const = default;
};

// The release list's URL: the feed URL without its trailing "/" characters, "/releases.",
// the channel, ".json" and the query "localVersion={}&id={}&stagingId={}", every value
// percent-encoded.
[[nodiscard]] std::string release_list_url(std::string_view feed_url,
                                           const InstallManifest& manifest);

// A package's URL: the feed URL without its trailing "/" characters, "/" and the file name
// percent-encoded.
[[nodiscard]] std::string package_url(std::string_view feed_url, std::string_view file_name);

// Every record of the list. Fails with a text that says what is wrong: not JSON, no "Assets"
// array, an asset that is not an object, a member of the wrong type, a "Version" that is not a
// semantic version.
[[nodiscard]] std::expected<std::vector<ReleaseRecord>, std::string> parse_release_list(
    std::string_view body);

// Why `name` cannot name a file in the package store: empty, "/", "\", "..", NUL or a leading
// "."; none when it can.
[[nodiscard]] std::optional<std::string> file_name_problem(std::string_view name);

// The newest full release above `installed`, deltas ignored; none when there is none. Fails
// when that release lacks a usable "FileName", "Size" or "SHA256".
[[nodiscard]] std::expected<std::optional<ReleaseRecord>, std::string> newest_full_release(
    const std::vector<ReleaseRecord>& records, const SemanticVersion& installed);

}  // namespace tolvane::desktop::update
