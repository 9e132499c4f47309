/*
 * Reads semantic versions and puts them in order. Parsing cuts the text from the right: build
 * metadata first, then the pre-release identifiers, then the three core numbers, and one bad part
 * rejects the whole text. Comparison relies on what parsing has enforced, above all that numeric
 * identifiers carry no leading zeros.
 */
#include "desktop/update/semantic_version.hpp"

#include <algorithm>
#include <charconv>

namespace tolvane::desktop::update {
namespace {

bool is_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return c >= '0' && c <= '9';
  });
}

// A numeric identifier: digits without a leading zero (a lone "0" is fine), fitting 64 bits.
std::optional<std::uint64_t> parse_number(std::string_view text) {
  if (!is_digits(text) || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // 18446744073709551616 is all digits but one above the 64-bit maximum, so `from_chars` reports
  // an error and the result is none.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool is_identifier(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// Empty parts are kept so that callers can reject them: "1..2" gives "1", "" and "2", and an empty
// text gives one empty part. The parts are views into `text` and must not outlive it.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

std::strong_ordering compare_identifiers(const std::string& a, const std::string& b) {
  const bool a_numeric = is_digits(a);
  const bool b_numeric = is_digits(b);
  if (a_numeric && b_numeric) {
    // Without leading zeros the longer number is the larger: "9" is below "10" by length alone.
    // Equal lengths sort correctly as text, so nothing is converted and nothing can overflow.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  if (a_numeric != b_numeric) return a_numeric ? std::strong_ordering::less
                                               : std::strong_ordering::greater;
  // Byte order, so upper-case letters come before lower-case ones: "Beta" is below "beta".
  return a.compare(b) <=> 0;
}

}  // namespace

std::optional<SemanticVersion> SemanticVersion::parse(std::string_view text) {
  // Build metadata goes first because it may itself contain "-": in "1.0.0+a-b" a search for "-"
  // would otherwise find a pre-release that is not there.
  if (const std::size_t plus = text.find('+'); plus != std::string_view::npos) {
    for (std::string_view part : split_dots(text.substr(plus + 1))) {
      if (!is_identifier(part)) return std::nullopt;
    }
    text = text.substr(0, plus);
  }
  SemanticVersion version;
  // Only the first "-" separates; later ones belong to the identifiers, so "1.0.0-a-b" has the
  // single identifier "a-b".
  if (const std::size_t minus = text.find('-'); minus != std::string_view::npos) {
    for (std::string_view part : split_dots(text.substr(minus + 1))) {
      if (!is_identifier(part)) return std::nullopt;
      // "01" passes as an identifier but not as a number. Rejecting it here is what lets
      // `compare_identifiers` go by length. Build parts have no such check, so "+007" is accepted.
      if (is_digits(part) && !parse_number(part)) return std::nullopt;
      version.prerelease.emplace_back(part);
    }
    text = text.substr(0, minus);
  }
  const std::vector<std::string_view> core = split_dots(text);
  if (core.size() != 3) return std::nullopt;
  const auto major = parse_number(core[0]);
  const auto minor = parse_number(core[1]);
  const auto patch = parse_number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

std::strong_ordering SemanticVersion::operator<=>(const SemanticVersion& other) const {
  if (auto order = major <=> other.major; order != 0) return order;
  if (auto order = minor <=> other.minor; order != 0) return order;
  if (auto order = patch <=> other.patch; order != 0) return order;
  // The empty lists must be settled before the loop: the length comparison at the end would put a
  // release below its pre-releases.
  if (prerelease.empty() && other.prerelease.empty()) return std::strong_ordering::equal;
  if (prerelease.empty()) return std::strong_ordering::greater;
  if (other.prerelease.empty()) return std::strong_ordering::less;
  const std::size_t common = std::min(prerelease.size(), other.prerelease.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (auto order = compare_identifiers(prerelease[i], other.prerelease[i]); order != 0) {
      return order;
    }
  }
  // All shared identifiers are equal, so the longer list is higher: "beta" is below "beta.2".
  return prerelease.size() <=> other.prerelease.size();
}

}  // namespace tolvane::desktop::update
