#pragma once

// Semantic versions ("3.2.3", "4.0.0-beta.2+build.7"), as the update feed and the installation
// manifest write them, ordered by the rules of semantic versioning 2.0.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::desktop::update {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  // The dot-separated identifiers after "-"; none for a release.
  std::vector<std::string> prerelease;

  // Parses MAJOR.MINOR.PATCH with an optional "-pre" and "+build" (build metadata is read and
  // ignored for ordering). None for anything else: leading zeros, empty identifiers, signs,
  // white space, numbers too large for 64 bits.
  [[nodiscard]] static std::optional<SemanticVersion> parse(std::string_view text);

  // Precedence: numbers first, a pre-release below its release, pre-release identifiers
  // compared one by one (numeric ones as numbers and below alphanumeric ones).
  [[nodiscard]] std::strong_ordering operator<=>(const SemanticVersion& other) const;
  [[nodiscard]] bool operator==(const SemanticVersion& other) const {
    return (*this <=> other) == std::strong_ordering::equal;
  }
};

}  // namespace tolvane::desktop::update
