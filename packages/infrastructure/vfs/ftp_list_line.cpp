// parse_list_line: the two listing forms that FTP servers write for LIST.

#include <array>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <re2/re2.h>

#include "infrastructure/vfs/ftp_provider.hpp"

namespace tolvane::infrastructure::vfs {
namespace {

// Type letter, permissions, links, owner, group, size, date, name.
const RE2& unix_line() {
  // Compiled on the first call and then shared, since building an RE2 costs far more than matching
  // with it. Blanks inside a name are kept, but those in front of it go to the greedy `\s+`.
  static const RE2 pattern(
      R"(^([\-ld])([\-rwxsStT]{9})\s+(\d+)\s+([^ ]+)\s+([^ ]+)\s+(\d+)\s+([^ ]+\s+\d{1,2}\s+(?:\d{1,2}:\d{1,2}|\d{4}))\s+(.+)$)");
  return pattern;
}

// Date and time, "<DIR>", size, name.
const RE2& dos_line() {
  // `<DIR>` and the size may each be missing; the caller tells a folder from a file by whether the
  // second group came back empty.
  static const RE2 pattern(
      R"(^(\d{2}\-\d{2}\-\d{2}\s+\d{2}:\d{2}\s*[AP]M)\s+(<DIR>)?([\d,]*)\s+(.+)$)");
  return pattern;
}

// English month names, abbreviated or whole, in any case; not the locale's, whatever it is.
std::optional<unsigned> english_month(std::string_view name) {
  static constexpr std::array<std::string_view, 12> kMonths = {
      "january", "february", "march",     "april",   "may",      "june",
      "july",    "august",   "september", "october", "november", "december"};
  std::string lower(name);
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  for (unsigned i = 0; i < kMonths.size(); ++i) {
    // Only the whole name or exactly three letters will do: "Jan" and "JANUARY" give 1, while
    // "Janu" and "Sept" give nothing.
    if (lower == kMonths[i] || (lower.size() == 3 && kMonths[i].starts_with(lower))) return i + 1;
  }
  return std::nullopt;
}

// The whole text must be the number: empty text, trailing characters as in "12a", a leading "+"
// and a value too large for T all give nothing.
template <class T>
std::optional<T> number(std::string_view text) {
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Checks the day against the length of its month, so 30 February fails and 29 February passes only
// in a leap year.
bool real_date(int year, unsigned month, unsigned day) {
  using namespace std::chrono;
  return year_month_day(std::chrono::year(year), std::chrono::month(month), std::chrono::day(day))
      .ok();
}

// The year in UTC, as `system_clock` counts it, not in the local zone.
int current_year() {
  using namespace std::chrono;
  return static_cast<int>(year_month_day(floor<days>(system_clock::now())).year());
}

bool valid_time(std::string_view text, unsigned first_hour, unsigned last_hour) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  const auto hour = number<unsigned>(text.substr(0, colon));
  const auto minute = number<unsigned>(text.substr(colon + 1));
  return hour && minute && *hour >= first_hour && *hour <= last_hour && *minute <= 59;
}

// "Jan 15 2024" or "Jan 15 10:30" (this year).
bool unix_date(std::string_view text) {
  std::array<std::string_view, 3> words;
  std::size_t count = 0;
  // Runs on to a fourth word, which is counted but not stored, so that the check after the loop
  // refuses text with too many words as well as too few.
  for (std::size_t at = 0; at < text.size() && count <= words.size();) {
    const std::size_t start = text.find_first_not_of(" \t", at);
    if (start == std::string_view::npos) break;
    // `npos` is the largest value, so `min` turns "no blank after this word" into the end of the
    // text.
    const std::size_t end = std::min(text.find_first_of(" \t", start), text.size());
    if (count < words.size()) words[count] = text.substr(start, end - start);
    ++count;
    at = end;
  }
  if (count != words.size()) return false;
  const std::optional<unsigned> month = english_month(words[0]);
  const std::optional<unsigned> day = number<unsigned>(words[1]);
  if (!month || !day) return false;
  if (words[2].find(':') != std::string_view::npos) {
    return valid_time(words[2], 0, 23) && real_date(current_year(), *month, *day);
  }
  const std::optional<int> year = number<int>(words[2]);
  return year && real_date(*year, *month, *day);
}

// "01-15-24 10:30AM", white space allowed before AM or PM; years 70 to 99 are 19xx.
bool dos_date(std::string_view text) {
  // The fixed offsets rely on `dos_line` having matched: two digits each at 0, 3 and 6. On shorter
  // text `substr` could throw.
  const auto month = number<unsigned>(text.substr(0, 2));
  const auto day = number<unsigned>(text.substr(3, 2));
  const auto short_year = number<int>(text.substr(6, 2));
  if (!month || !day || !short_year) return false;
  // 24 becomes 2024, 69 becomes 2069 and 70 becomes 1970.
  const int year = *short_year < 70 ? 2000 + *short_year : 1900 + *short_year;
  std::string_view time = text.substr(8);
  time.remove_prefix(std::min(time.find_first_not_of(" \t"), time.size()));
  // Keeps "10:30" and drops AM or PM, which is why the hour is checked against 1 to 12.
  time = time.substr(0, 5);
  return *month >= 1 && *month <= 12 && real_date(year, *month, *day) && valid_time(time, 1, 12);
}

}  // namespace

// Tries the Unix form first, then the DOS one. A line that fits the Unix pattern but has an
// impossible date or size is refused at once, without trying the other. Lines of neither form,
// such as "total 12", give nothing, and callers pass over them.
std::optional<FtpListEntry> parse_list_line(std::string_view line) {
  const re2::StringPiece input(line.data(), line.size());
  std::string type, permissions, links, owner, group, size, date, name;
  if (RE2::FullMatch(input, unix_line(), &type, &permissions, &links, &owner, &group, &size, &date,
                     &name)) {
    // The size is only checked, not returned: the pattern takes digits of any length, so one
    // beyond 64 bits is refused here.
    if (!unix_date(date) || !number<std::uint64_t>(size)) return std::nullopt;
    if (type == "l") {
      // A link is listed as "name -> target"; "current -> releases/5" becomes "current". The cut
      // is at the first arrow.
      if (const std::size_t arrow = name.find(" -> "); arrow != std::string::npos) {
        name.resize(arrow);
      }
    }
    // Only type "d" counts as a folder, so a link is reported as a non-folder even when its target
    // is one.
    return FtpListEntry{std::move(name), type == "d"};
  }
  std::string dir;
  if (RE2::FullMatch(input, dos_line(), &date, &dir, &size, &name)) {
    if (!dos_date(date)) return std::nullopt;
    if (dir.empty() && !size.empty() && !number<std::uint64_t>(size)) return std::nullopt;
    return FtpListEntry{std::move(name), !dir.empty()};
  }
  return std::nullopt;
}

}  // namespace tolvane::infrastructure::vfs
