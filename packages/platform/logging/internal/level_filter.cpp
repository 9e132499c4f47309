/*
 * Decides which events pass, from a text such as "info,core::net=debug". LevelFilter::parse splits
 * it at the commas into a default level and per-target directives, and rejects the whole text if
 * one item is malformed. It leaves the directives sorted with the longest target first, and
 * enabled depends on that order because it stops at the first match. max_level condenses the
 * filter into one upper bound, which the dispatcher combines over all filters for its early check.
 */
#include "platform/logging/internal/level_filter.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace tolvane::platform::logging::internal {
namespace {

std::string_view trim(std::string_view text) {
  // The cast matters: std::isspace is undefined for negative values, which bytes above 0x7f have
  // where char is signed.
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
    text.remove_prefix(1);
  }
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
    text.remove_suffix(1);
  }
  return text;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Accepts whole names in any letter case, so "WARN" is a level and "warning" is not.
std::optional<Level> parse_level(std::string_view text) {
  constexpr std::array<std::pair<std::string_view, Level>, 6> kNames{{
      {"off", Level::Off},
      {"error", Level::Error},
      {"warn", Level::Warn},
      {"info", Level::Info},
      {"debug", Level::Debug},
      {"trace", Level::Trace},
  }};
  for (const auto& [name, level] : kNames) {
    if (equals_ignoring_case(text, name)) return level;
  }
  return std::nullopt;
}

// A module path: identifier segments joined by "::".
bool valid_target(std::string_view target) {
  if (target.empty()) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t end = target.find("::", start);
    std::string_view segment =
        target.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (segment.empty()) return false;
    for (char c : segment) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    }
    if (end == std::string_view::npos) return true;
    // After a trailing "::" this equals the size, which substr allows; the next segment is then
    // empty and the target is refused. A single colon, as in "a:b", fails the character test
    // instead.
    start = end + 2;
  }
}

// Matches whole segments only: "core::net" covers itself and "core::net::tcp", but not
// "core::network".
bool covers(std::string_view directive, std::string_view target) {
  if (!target.starts_with(directive)) return false;
  return target.size() == directive.size() || target.substr(directive.size()).starts_with("::");
}

}  // namespace

std::optional<LevelFilter> LevelFilter::parse(std::string_view directives) {
  // Without a bare level in the text the default stays Off, so "core=debug" silences every target
  // outside core.
  LevelFilter filter(Level::Off);
  bool any = false;
  while (true) {
    std::size_t comma = directives.find(',');
    std::string_view item = trim(directives.substr(0, comma));
    // Empty items are skipped, so doubled or trailing commas do no harm.
    if (!item.empty()) {
      any = true;
      std::size_t equals = item.find('=');
      if (equals == std::string_view::npos) {
        // Level names are tried first, so a module called "debug" has to be written "debug=trace".
        // Another bare word, such as "warning", becomes a target at Trace. Of several bare levels
        // the last one wins.
        if (auto level = parse_level(item)) {
          filter.default_ = *level;
        } else if (valid_target(item)) {
          filter.directives_.push_back({std::string(item), Level::Trace});
        } else {
          return std::nullopt;
        }
      } else {
        std::string_view target = trim(item.substr(0, equals));
        auto level = parse_level(trim(item.substr(equals + 1)));
        if (!level || !valid_target(target)) return std::nullopt;
        filter.directives_.push_back({std::string(target), *level});
      }
    }
    if (comma == std::string_view::npos) break;
    directives.remove_prefix(comma + 1);
  }
  // Nothing but blanks and commas is no filter at all; LogCapture then falls back to Info, as it
  // does for malformed text.
  if (!any) return std::nullopt;
  // Later directives first among equals, then a stable sort by length: the first match found
  // is the longest target, and the last given of equal ones.
  std::reverse(filter.directives_.begin(), filter.directives_.end());
  // From "a=info,a::b=warn,a=debug" the order becomes a::b=warn, a=debug, a=info. Target "a::b::x"
  // then gets Warn and "a::c" gets Debug; the last entry is never reached.
  std::stable_sort(
      filter.directives_.begin(), filter.directives_.end(),
      [](const Directive& a, const Directive& b) { return a.target.size() > b.target.size(); });
  return filter;
}

bool LevelFilter::enabled(Level level, std::string_view target) const noexcept {
  Level limit = default_;
  for (const auto& directive : directives_) {
    if (covers(directive.target, target)) {
      // The directive replaces the default and may also lower it: with "info,core=warn" an Info
      // event from core is refused.
      limit = directive.level;
      break;
    }
  }
  // Relies on Level values rising from Off to Trace. Off would pass the comparison below against
  // any limit, so it is refused by name.
  return level != Level::Off &&
         static_cast<std::uint8_t>(level) <= static_cast<std::uint8_t>(limit);
}

// Gives an upper bound, not a promise: "a=trace,a=info" yields Trace although the later directive
// limits "a" to Info. Callers still have to ask enabled.
Level LevelFilter::max_level() const noexcept {
  Level most = default_;
  for (const auto& directive : directives_) {
    if (static_cast<std::uint8_t>(directive.level) > static_cast<std::uint8_t>(most)) {
      most = directive.level;
    }
  }
  return most;
}

}  // namespace tolvane::platform::logging::internal
