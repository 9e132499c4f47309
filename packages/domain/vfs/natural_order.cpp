#include "domain/vfs/natural_order.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <optional>
#include <utility>

#include "platform/text/utf8.hpp"
#include "platform/text/white_space.hpp"

namespace tolvane::domain::vfs {
namespace {

bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_continuation_byte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

struct Character {
  char32_t code_point;
  std::size_t length;
};

Character character_at(std::string_view text, std::size_t pos) {
  const auto byte = static_cast<unsigned char>(text[pos]);
  if (byte < 0x80) return {byte, 1};
  const auto decoded = platform::text::decode_character(text, pos);
  return {decoded.code_point, decoded.length};
}

// Moves `pos` past white space; the character there, or none at the end of the text.
std::optional<Character> next_significant(std::string_view text, std::size_t& pos) {
  while (pos < text.size()) {
    const Character c = character_at(text, pos);
    if (!platform::text::is_white_space(c.code_point)) return c;
    pos += c.length;
  }
  return std::nullopt;
}

bool digit_at(std::string_view text, std::size_t pos) {
  return pos < text.size() && is_ascii_digit(text[pos]);
}

// Runs with a leading zero: digit by digit from the left; the run that ends first is less.
std::strong_ordering compare_left_aligned(std::string_view a, std::size_t& i, std::string_view b,
                                          std::size_t& j) {
  for (;; ++i, ++j) {
    const bool more_a = digit_at(a, i);
    const bool more_b = digit_at(b, j);
    if (!more_a || !more_b) return more_a <=> more_b;
    if (a[i] != b[j]) return a[i] <=> b[j];
  }
}

// Runs without a leading zero: the longer run is greater, else the first differing digit.
std::strong_ordering compare_right_aligned(std::string_view a, std::size_t& i, std::string_view b,
                                           std::size_t& j) {
  std::strong_ordering bias = std::strong_ordering::equal;
  for (;; ++i, ++j) {
    const bool more_a = digit_at(a, i);
    const bool more_b = digit_at(b, j);
    if (!more_a || !more_b) return more_a == more_b ? bias : more_a <=> more_b;
    if (bias == 0 && a[i] != b[j]) bias = a[i] <=> b[j];
  }
}

// Where the comparison can start: the bytes before the first difference are the same in both
// texts and compare equal, so the walk may begin at the last character boundary before it that
// is not inside a digit run (a non-continuation byte always starts a character, also in
// ill-formed text). Names in one folder share long prefixes; this skips them at memcmp speed.
std::size_t common_start(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  std::size_t k = 0;
  while (k + 8 <= n) {
    std::uint64_t wa = 0;
    std::uint64_t wb = 0;
    std::memcpy(&wa, a.data() + k, 8);
    std::memcpy(&wb, b.data() + k, 8);
    if (wa != wb) {
      k += static_cast<std::size_t>(__builtin_ctzll(wa ^ wb)) / 8;
      break;
    }
    k += 8;
  }
  while (k < n && a[k] == b[k]) ++k;
  const auto inside_character = [&](std::size_t p) {
    return (p < a.size() && is_continuation_byte(a[p])) ||
           (p < b.size() && is_continuation_byte(b[p]));
  };
  while (k > 0 && inside_character(k)) --k;
  while (k > 0 && is_ascii_digit(a[k - 1])) --k;
  return k;
}

}  // namespace

std::strong_ordering natural_compare(std::string_view a, std::string_view b) noexcept {
  std::size_t i = common_start(a, b);
  std::size_t j = i;
  for (;;) {
    const auto ca = next_significant(a, i);
    const auto cb = next_significant(b, j);
    if (!ca || !cb) return ca.has_value() <=> cb.has_value();
    if (ca->code_point < 0x80 && cb->code_point < 0x80 && is_ascii_digit(a[i]) &&
        is_ascii_digit(b[j])) {
      const auto runs = a[i] == '0' || b[j] == '0' ? compare_left_aligned(a, i, b, j)
                                                   : compare_right_aligned(a, i, b, j);
      if (runs != 0) return runs;
      continue;
    }
    if (ca->code_point != cb->code_point) return ca->code_point <=> cb->code_point;
    i += ca->length;
    j += cb->length;
  }
}

bool natural_less(std::string_view a, std::string_view b) noexcept {
  return natural_compare(a, b) < 0;
}

bool natural_less_by_file_name(const VfsUri& a, const VfsUri& b) noexcept {
  return natural_compare(a.file_name().value_or(""), b.file_name().value_or("")) < 0;
}

void sort_by_text(std::vector<std::string>& texts) {
  std::stable_sort(texts.begin(), texts.end(),
                   [](const std::string& a, const std::string& b) { return natural_less(a, b); });
}

void sort_by_file_name(std::vector<VfsUri>& uris) {
  std::stable_sort(uris.begin(), uris.end(), natural_less_by_file_name);
}

namespace {

// One character of a Chinese numeral run.
enum class NumeralToken : std::uint8_t { kDigit, kZero, kSmallUnit, kWan, kYi };

struct Numeral {
  NumeralToken token;
  // The digit's value, or the power of ten of a small unit (十 1, 百 2, 千 3).
  std::uint8_t value;
};

std::optional<Numeral> numeral_of(char32_t c) {
  switch (c) {
    case U'零':
      return Numeral{NumeralToken::kZero, 0};
    case U'一':
    case U'壹':
      return Numeral{NumeralToken::kDigit, 1};
    case U'二':
    case U'贰':
      return Numeral{NumeralToken::kDigit, 2};
    case U'三':
    case U'叁':
      return Numeral{NumeralToken::kDigit, 3};
    case U'四':
    case U'肆':
      return Numeral{NumeralToken::kDigit, 4};
    case U'五':
    case U'伍':
      return Numeral{NumeralToken::kDigit, 5};
    case U'六':
    case U'陆':
      return Numeral{NumeralToken::kDigit, 6};
    case U'七':
    case U'柒':
      return Numeral{NumeralToken::kDigit, 7};
    case U'八':
    case U'捌':
      return Numeral{NumeralToken::kDigit, 8};
    case U'九':
    case U'玖':
      return Numeral{NumeralToken::kDigit, 9};
    case U'十':
    case U'拾':
      return Numeral{NumeralToken::kSmallUnit, 1};
    case U'百':
    case U'佰':
      return Numeral{NumeralToken::kSmallUnit, 2};
    case U'千':
    case U'仟':
      return Numeral{NumeralToken::kSmallUnit, 3};
    case U'万':
    case U'萬':
      return Numeral{NumeralToken::kWan, 4};
    case U'亿':
    case U'億':
      return Numeral{NumeralToken::kYi, 8};
    default:
      return std::nullopt;
  }
}

// A digit of the numeral at its place within its four-digit group, and whether a 零 stood
// before it.
struct PlacedDigit {
  std::uint8_t digit;
  int place;
  bool after_zero;
};

struct Group {
  std::vector<PlacedDigit> digits;
  int shift = 0;  // power of ten of the group's lowest place
};

// Reads a run in the ten-thousand system: groups of four places (千 百 十 and ones) separated by
// 万 and 亿, the group before 万 or 亿 multiplied by it. Within a group a skipped place needs one
// 零; between groups one 零 stands when the lower group does not begin at its 千 place. A run
// may begin with a bare 十 (one ten). With at most one 亿 and one 万 on each side of it the value
// stays below 10^16, so no well-formed run reaches 2^64.
std::optional<std::uint64_t> read_numeral(const std::vector<Numeral>& run) {
  if (run.size() == 1 && run[0].token == NumeralToken::kZero) return 0;

  std::vector<Group> groups(1);
  std::vector<int> large_units;
  bool zero_pending = false;
  for (std::size_t i = 0; i < run.size(); ++i) {
    const Numeral n = run[i];
    switch (n.token) {
      case NumeralToken::kZero:
        if (zero_pending) return std::nullopt;
        zero_pending = true;
        break;
      case NumeralToken::kDigit: {
        int place = 0;
        if (i + 1 < run.size() && run[i + 1].token == NumeralToken::kSmallUnit) {
          place = run[++i].value;
        }
        groups.back().digits.push_back({n.value, place, zero_pending});
        zero_pending = false;
        break;
      }
      case NumeralToken::kSmallUnit:
        if (i != 0 || n.value != 1) return std::nullopt;
        groups.back().digits.push_back({1, 1, false});
        break;
      case NumeralToken::kWan:
      case NumeralToken::kYi:
        if (zero_pending) return std::nullopt;
        large_units.push_back(n.value);
        groups.emplace_back();
        break;
    }
  }
  if (zero_pending) return std::nullopt;

  // Large units: [万] [亿 [万]]. The group before a 万 that a 亿 follows is counted in 亿s too.
  const auto yi = std::find(large_units.begin(), large_units.end(), 8);
  const auto wan_count_before = std::count(large_units.begin(), yi, 4);
  const auto wan_count_after =
      yi == large_units.end() ? 0 : std::count(yi + 1, large_units.end(), 4);
  if (std::count(large_units.begin(), large_units.end(), 8) > 1 || wan_count_before > 1 ||
      wan_count_after > 1) {
    return std::nullopt;
  }
  for (std::size_t k = 0; k < large_units.size(); ++k) {
    const bool wan_of_yi = large_units[k] == 4 && yi != large_units.end() &&
                           static_cast<std::ptrdiff_t>(k) < yi - large_units.begin();
    groups[k].shift = large_units[k] + (wan_of_yi ? 8 : 0);
    // Every large unit needs a multiplier; a 亿 may take the 万 group before it as its own.
    const bool multiplied_by_wan = large_units[k] == 8 && k > 0 && large_units[k - 1] == 4;
    if (groups[k].digits.empty() && !multiplied_by_wan) return std::nullopt;
  }

  std::uint64_t value = 0;
  int limit = 0;  // place of the digit before, within its group
  int previous_shift = 0;
  bool first = true;
  for (const Group& group : groups) {
    bool first_in_group = true;
    for (const PlacedDigit& d : group.digits) {
      const int place = group.shift + d.place;
      if (first) {
        if (d.after_zero) return std::nullopt;
      } else {
        const int top = first_in_group ? previous_shift : limit;
        if (place >= top || d.after_zero != (place < top - 1)) return std::nullopt;
      }
      std::uint64_t term = d.digit;
      for (int p = 0; p < place; ++p) term *= 10;
      value += term;
      limit = place;
      first = false;
      first_in_group = false;
    }
    if (!group.digits.empty()) previous_shift = group.shift;
  }
  if (first) return std::nullopt;
  return value;
}

}  // namespace

std::string normalize_chinese_numerals(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::vector<Numeral> run;
  std::size_t run_start = 0;
  const auto flush = [&](std::size_t end) {
    if (run.empty()) return;
    if (const auto value = read_numeral(run)) {
      out += std::to_string(*value);
    } else {
      out.append(text.substr(run_start, end - run_start));
    }
    run.clear();
  };
  for (std::size_t pos = 0; pos < text.size();) {
    const Character c = character_at(text, pos);
    if (const auto numeral = numeral_of(c.code_point)) {
      if (run.empty()) run_start = pos;
      run.push_back(*numeral);
    } else {
      flush(pos);
      out.append(text.substr(pos, c.length));
    }
    pos += c.length;
  }
  flush(text.size());
  return out;
}

namespace {

bool has_chinese_numeral(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const Character c = character_at(text, pos);
    if (numeral_of(c.code_point)) return true;
    pos += c.length;
  }
  return false;
}

}  // namespace

void sort_chapters(std::vector<std::string>& names) {
  if (std::none_of(names.begin(), names.end(), has_chinese_numeral)) {
    sort_by_text(names);
    return;
  }
  // Each key is made once rather than at every comparison; the order is the same.
  std::vector<std::string> keys;
  keys.reserve(names.size());
  for (const auto& name : names) keys.push_back(normalize_chinese_numerals(name));
  std::vector<std::size_t> order(names.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return natural_less(keys[a], keys[b]); });
  std::vector<std::string> sorted;
  sorted.reserve(names.size());
  for (const std::size_t i : order) sorted.push_back(std::move(names[i]));
  names = std::move(sorted);
}

}  // namespace tolvane::domain::vfs
