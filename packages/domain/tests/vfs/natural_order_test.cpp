/*
 * Tests an ordering of names in which digit runs compare as numbers, and the rewriting of Chinese
 * numerals into digits that chapter sorting uses. Fixed tables pin down single rules. Random names
 * are then compared with a second comparator written here over token lists, and a table of their
 * pairwise results is checked for the laws a sort relies on. The sort tests check which part of an
 * entry counts and that equal entries keep their input order.
 */
#include "domain/vfs/natural_order.hpp"

#include <compare>
#include <cstddef>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/text/utf8.hpp"
#include "domain/testing/allocation_counter.hpp"

namespace tolvane::domain::vfs {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The expected result is for a against b; the test works out the result for b against a from it.
struct Order {
  std::string_view a;
  std::string_view b;
  std::strong_ordering expected;
};

TEST(NaturalCompare, OrdersByDigitRunsCodePointsAndIgnoresWhiteSpace) {
  const auto less = std::strong_ordering::less;
  const auto equal = std::strong_ordering::equal;
  const Order cases[] = {
      {"2", "10", less},
      {"page2.jpg", "page10.jpg", less},
      {"a1b2", "a1b10", less},
      {"a123", "a124", less},
      {"a12", "a123", less},
      {"x9", "x10", less},
      // A leading zero compares digit by digit from the left.
      {"01", "1", less},
      {"02", "1", less},
      {"010", "10", less},
      {"007", "7", less},
      {"007", "07", less},
      {"001", "002", less},
      {"a01b", "a01c", less},
      // Equal numbers go on to what follows them.
      {"a1b", "a1c", less},
      {"a01", "a01", equal},
      // White space, Unicode's set included, counts for nothing.
      {"a 1", "a1", equal},
      {"a1", "a1 ", equal},
      {"a\t1\n", "a1", equal},
      {"a\u30001", "a1", equal},
      {"a\u00A0b\u2009c", "abc", equal},
      {"1 2", "12", less},
      // Case-sensitive by code point.
      {"B1", "a1", less},
      {"Zeta", "alpha", less},
      // Full-width digits are characters, not digits.
      {"\uFF11\uFF10", "\uFF12", less},
      {"a\uFF11", "a2", std::strong_ordering::greater},
      // Digits against other characters by code point: '/' < digits < ':'.
      {"a/", "a0", less},
      {"a9", "a:", less},
      // A proper prefix is less.
      {"abc", "abcd", less},
      {"", "a", less},
      {"", "", equal},
      {" ", "", equal},
      // Ill-formed UTF-8 reads as U+FFFD, one per maximal invalid subpart.
      {"\xFF", "\xFE", equal},
      {"x\xE6\xBC", "x\xEF\xBF\xBD", equal},
      {"x\xE6\xBC\xAB", "x\xE6\xBC", less},
      {"\xE6\xBC\xAB"
       "2",
       "\xE6\xBC\xAB"
       "10",
       less},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(natural_compare(c.a, c.b), c.expected) << c.a << " / " << c.b;
    // Swapping the arguments must mirror the result, so each row tests both directions: "2"
    // against "10" is less, "10" against "2" is greater.
    const auto reverse = c.expected == less    ? std::strong_ordering::greater
                         : c.expected == equal ? equal
                                               : less;
    EXPECT_EQ(natural_compare(c.b, c.a), reverse) << c.b << " / " << c.a;
  }
}

TEST(NaturalCompare, AllocatesNothing) {
  const std::string a = "Series Title - Vol.01 - Chapter 0012 page 045 \u6F2B\u753B.jpg";
  const std::string b = "Series Title - Vol.01 - Chapter 0012 page 45 \u6F2B\u753B.jpg";
  // Read after a and b are built, because both are long enough to allocate and would otherwise be
  // counted.
  const std::size_t before = testing::allocations_on_this_thread();
  (void)natural_compare(a, b);
  (void)natural_compare("x\xE6\xBC\xAB\xFF 10", "x\xE6\xBC\xAB\xFF 9");
  EXPECT_EQ(testing::allocations_on_this_thread(), before);
  // The counter sees allocations: normalising makes a new text.
  (void)normalize_chinese_numerals("\u7B2C\u5341\u8BDD with a text too long for small strings");
  EXPECT_GT(testing::allocations_on_this_thread(), before);
}

// An independent reading of the order: the texts as token lists (maximal digit runs, single
// characters, white space dropped), compared lexicographically.
struct Token {
  std::string run;  // digits, or empty for a character
  char32_t character = 0;
};

// Walks the text once from left to right. Digit runs stay text, so leading zeros remain visible
// and a long run cannot overflow. White space is dropped but still ends a run: "1 2" gives the
// runs "1" and "2", while "12" gives one run, which is why the two differ in order.
std::vector<Token> tokens_of(std::string_view text) {
  std::vector<Token> tokens;
  for (std::size_t pos = 0; pos < text.size();) {
    // Only ASCII digits start a run; a full-width digit goes to the decoder below and becomes a
    // single character.
    if (text[pos] >= '0' && text[pos] <= '9') {
      std::size_t end = pos;
      while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
      tokens.push_back({std::string(text.substr(pos, end - pos))});
      pos = end;
      continue;
    }
    const auto c = platform::text::decode_character(text, pos);
    // This list is shorter than Unicode's white space, but it covers the space, tab and U+3000
    // that random_names uses. Other white space added to those pieces must be added here too, or
    // the two comparators will disagree.
    const bool space = c.code_point == ' ' || (c.code_point >= 0x09 && c.code_point <= 0x0D) ||
                       c.code_point == 0x3000 || c.code_point == 0xA0;
    if (!space) tokens.push_back({"", c.code_point});
    // The decoder must report a length of at least 1, for ill-formed bytes too, or this loop would
    // not end.
    pos += c.length;
  }
  return tokens;
}

// Orders two tokens. If either is a character, code points decide, with a run standing for its
// first digit: "/" (0x2F) comes before "0" (0x30). Two runs compare as text when either has a
// leading zero, so "007" is less than "07", and as numbers otherwise.
std::strong_ordering compare_tokens(const Token& x, const Token& y) {
  if (x.run.empty() || y.run.empty()) {
    const char32_t cx = x.run.empty() ? x.character : static_cast<char32_t>(x.run[0]);
    const char32_t cy = y.run.empty() ? y.character : static_cast<char32_t>(y.run[0]);
    if (cx != cy) return cx <=> cy;
    // The code points are equal here. Since tokens_of puts every ASCII digit into a run, tokens it
    // made are both characters at this point and the result is equal; the rest keeps the function
    // defined for mixed tokens.
    return x.run.empty() == y.run.empty()
               ? std::strong_ordering::equal
               : (x.run.empty() ? std::strong_ordering::greater : std::strong_ordering::less);
  }
  if (x.run[0] == '0' || y.run[0] == '0') return x.run <=> y.run;
  // Without leading zeros the run with more digits is the larger number, so "9" is less than "10"
  // without converting either. Runs of equal length then compare digit by digit.
  if (x.run.size() != y.run.size()) return x.run.size() <=> y.run.size();
  return x.run <=> y.run;
}

std::strong_ordering reference_compare(std::string_view a, std::string_view b) {
  const auto ta = tokens_of(a);
  const auto tb = tokens_of(b);
  for (std::size_t i = 0; i < ta.size() && i < tb.size(); ++i) {
    if (const auto r = compare_tokens(ta[i], tb[i]); r != 0) return r;
  }
  // All shared tokens are equal, so the text with tokens left over is the greater one: "abc" has
  // 3, "abcd" has 4.
  return ta.size() <=> tb.size();
}

// Joins up to seven pieces per name, so empty names occur. The small set of pieces makes equal
// beginnings and ties likely, and the lone bytes form truncated or ill-formed UTF-8 when they
// meet. A seed repeats its names within one standard library, but the distributions may give
// others elsewhere.
std::vector<std::string> random_names(std::size_t count, std::uint32_t seed) {
  static const char* const kPieces[] = {
      "0",      "1",      "2",      "9",    "00",   "10",   " ",      "\u3000", "\t",     "a",
      "b",      "B",      "z",      ".",    "-",    "/",    "\u7B2C", "\u4E8C", "\u5341", "\u767E",
      "\u96F6", "\u4E07", "\u8BDD", "\xE6", "\xBC", "\xFF", "\uFF11", ":"};
  std::mt19937 rng(seed);
  std::uniform_int_distribution<std::size_t> length(0, 7);
  std::uniform_int_distribution<std::size_t> piece(0, std::size(kPieces) - 1);
  std::vector<std::string> names(count);
  for (auto& name : names) {
    for (std::size_t n = length(rng); n > 0; --n) name += kPieces[piece(rng)];
  }
  return names;
}

// Any comparator handed to std::stable_sort must be a strict weak ordering.
void expect_strict_weak_ordering(const std::vector<std::string>& items,
                                 std::strong_ordering (*compare)(std::string_view,
                                                                 std::string_view)) {
  const std::size_t n = items.size();
  // Every ordered pair is compared once and stored, so the triple loop only reads results. For 160
  // names that is 25,600 comparisons for 4,096,000 triples; the cubic growth is the reason to keep
  // the list short.
  std::vector<std::strong_ordering> table(n * n, std::strong_ordering::equal);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) table[i * n + j] = compare(items[i], items[j]);
  }
  for (std::size_t i = 0; i < n; ++i) {
    ASSERT_TRUE(table[i * n + i] == 0) << "irreflexive: " << items[i];
    for (std::size_t j = 0; j < n; ++j) {
      // One direction must be less exactly when the other is greater.
      ASSERT_EQ(table[i * n + j]<0, table[j * n + i]> 0)
          << "asymmetric: " << items[i] << " / " << items[j];
      for (std::size_t k = 0; k < n; ++k) {
        if (table[i * n + j] < 0 && table[j * n + k] < 0) {
          ASSERT_TRUE(table[i * n + k] < 0) << "transitive: " << items[i] << " / " << items[k];
        }
        // A strict weak ordering also needs ties to carry over: if x ties with y and y with z, x
        // must tie with z. Otherwise a sort could not form groups of equal names.
        if (table[i * n + j] == 0 && table[j * n + k] == 0) {
          ASSERT_TRUE(table[i * n + k] == 0) << "equivalence: " << items[i] << " / " << items[k];
        }
      }
    }
  }
}

TEST(NaturalCompare, IsAStrictWeakOrderingThatMatchesTheTokenReading) {
  const auto names = random_names(160, 20240611);
  expect_strict_weak_ordering(names, natural_compare);
  // Checks the laws again for names compared after normalising. The lambda captures nothing, so it
  // converts to the plain function pointer that the parameter asks for, and the normalised texts
  // live until the comparison has returned.
  expect_strict_weak_ordering(names, [](std::string_view a, std::string_view b) {
    return natural_compare(normalize_chinese_numerals(a), normalize_chinese_numerals(b));
  });
  for (std::size_t i = 0; i < names.size(); ++i) {
    for (std::size_t j = 0; j < names.size(); ++j) {
      // Tests all ordered pairs, so each name also meets itself and each pair is tried both ways
      // round.
      ASSERT_EQ(natural_compare(names[i], names[j]), reference_compare(names[i], names[j]))
          << names[i] << " / " << names[j];
    }
  }
}

TEST(NaturalOrderKeys, ByFileNameAndByWholeText) {
  std::vector<VfsUri> uris{VfsUri::local_from_str("/c/page10.jpg"),
                           VfsUri::local_from_str("/a/page2.jpg"), VfsUri::local_from_str("/"),
                           VfsUri::local_from_str("/b/page 2.jpg")};
  // Directories play no part: /c/page10.jpg comes last because of its 10. "page2.jpg" and "page
  // 2.jpg" tie since white space is ignored, so /a stays ahead of /b as in the input.
  sort_by_file_name(uris);
  // The URI without a file name sorts as the empty text; equal names keep listing order.
  EXPECT_THAT(uris, ElementsAre(VfsUri::local_from_str("/"), VfsUri::local_from_str("/a/page2.jpg"),
                                VfsUri::local_from_str("/b/page 2.jpg"),
                                VfsUri::local_from_str("/c/page10.jpg")));

  std::vector<std::string> texts{"local:/c/1.jpg", "local:/a/10.jpg", "local:/a/9.jpg"};
  // Here the directory counts first, so "/c/1.jpg" comes last despite having the smallest number;
  // within "/a" 9 comes before 10.
  sort_by_text(texts);
  EXPECT_THAT(texts, ElementsAre("local:/a/9.jpg", "local:/a/10.jpg", "local:/c/1.jpg"));
}

TEST(NormalizeChineseNumerals, ReadsWellFormedRunsAndKeepsTheRest) {
  // A run is replaced only if all of it reads as one numeral. 二十万三千 is 2 x 10 = 20, times 10000 =
  // 200000, plus 3 x 1000, so 203000. A skipped place must be marked with 零: 一百零五 becomes 105, but
  // 一百五 stays as it is. 十 may stand without a digit before it at the start of a numeral, but not
  // after 一百.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"\u5341", "10"},                                        // 十
      {"\u5341\u4E8C", "12"},                                  // 十二
      {"\u4E8C\u5341", "20"},                                  // 二十
      {"\u4E00\u767E\u96F6\u4E94", "105"},                     // 一百零五
      {"\u4E00\u5343\u4E8C\u767E\u4E09\u5341\u56DB", "1234"},  // 一千二百三十四
      {"\u4E00\u4E07\u4E8C\u5343", "12000"},                   // 一万二千
      {"\u58F9\u4F70\u8D30\u62FE", "120"},                     // 壹佰贰拾
      {"\u4E09\u4EBF", "300000000"},                           // 三亿
      {"\u4E8C\u5341\u4E07\u4E09\u5343", "203000"},            // 二十万三千
      {"\u4E8C\u5341\u4E07\u96F6\u4E09\u767E", "200300"},      // 二十万零三百
      {"\u4E00\u4EBF\u96F6\u4E94\u767E\u4E07", "105000000"},   // 一亿零五百万
      {"\u4E00\u4E07\u4EBF", "1000000000000"},                 // 一万亿
      {"\u5341\u842C", "100000"},                              // 十萬
      {"\u96F6", "0"},                                         // 零
      // 九千九百九十九万九千九百九十九亿九千九百九十九万九千九百九十九, the largest numeral.
      {"\u4E5D\u5343\u4E5D\u767E\u4E5D\u5341\u4E5D\u4E07\u4E5D\u5343\u4E5D\u767E\u4E5D\u5341"
       "\u4E5D\u4EBF\u4E5D\u5343\u4E5D\u767E\u4E5D\u5341\u4E5D\u4E07\u4E5D\u5343\u4E5D\u767E"
       "\u4E5D\u5341\u4E5D",
       "9999999999999999"},
      // No numerals: unchanged.
      {"\u5343", "\u5343"},                          // 千 alone
      {"\u767E", "\u767E"},                          // 百 alone
      {"\u4E07", "\u4E07"},                          // 万 alone
      {"\u4EBF", "\u4EBF"},                          // 亿 alone
      {"\u4E00\u4E8C", "\u4E00\u4E8C"},              // 一二
      {"\u4EBF\u4EBF", "\u4EBF\u4EBF"},              // 亿亿
      {"\u4E00\u767E\u4E94", "\u4E00\u767E\u4E94"},  // 一百五: a skipped place
      {"\u4E00\u96F6", "\u4E00\u96F6"},              // 一零
      {"\u96F6\u4E94", "\u96F6\u4E94"},              // 零五
      {"\u4E00\u767E\u5341", "\u4E00\u767E\u5341"},  // 一百十
      // 一千八百四十五亿亿 would be 1.845 x 10^19, past 2^64.
      {"\u4E00\u5343\u516B\u767E\u56DB\u5341\u4E94\u4EBF\u4EBF",
       "\u4E00\u5343\u516B\u767E\u56DB\u5341\u4E94\u4EBF\u4EBF"},
      // Runs inside text; 两 and 〇 are no numerals.
      {"\u7B2C\u4E00\u5377\u7B2C\u5341\u4E8C\u8BDD", "\u7B2C1\u5377\u7B2C12\u8BDD"},
      {"\u4E24\u3007", "\u4E24\u3007"},
      {"Vol 2 end", "Vol 2 end"},
      {"", ""},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(normalize_chinese_numerals(input), expected) << input;
  }
}

TEST(SortChapters, ChineseNumeralsByValueInAStableSort) {
  // 第十话, 第一百话, 第二话, 第2话: 第二话 and 第2话 are equal and keep their order.
  std::vector<std::string> names{"\u7B2C\u5341\u8BDD", "\u7B2C\u4E00\u767E\u8BDD",
                                 "\u7B2C\u4E8C\u8BDD", "\u7B2C2\u8BDD"};
  // The names compare as chapters 10, 100, 2 and 2, giving 2, 2, 10, 100. The sorted list holds
  // the original texts, not the normalised ones.
  sort_chapters(names);
  EXPECT_THAT(names, ElementsAre("\u7B2C\u4E8C\u8BDD", "\u7B2C2\u8BDD", "\u7B2C\u5341\u8BDD",
                                 "\u7B2C\u4E00\u767E\u8BDD"));

  // The same tie in the other input order. A sort that broke ties by the text itself would pass
  // only one of the two checks.
  std::vector<std::string> swapped{"\u7B2C2\u8BDD", "\u7B2C\u4E8C\u8BDD"};
  sort_chapters(swapped);
  EXPECT_THAT(swapped, ElementsAre("\u7B2C2\u8BDD", "\u7B2C\u4E8C\u8BDD"));

  // Without numerals the chapters sort exactly as natural_compare sorts them.
  auto plain = random_names(200, 7);
  // Keeps the names that normalising leaves alone, so both sorts see the same texts. The exact
  // match below also needs both to leave ties such as "a" and " a" in the same order.
  std::erase_if(plain, [](const std::string& s) { return normalize_chinese_numerals(s) != s; });
  auto expected = plain;
  sort_by_text(expected);
  sort_chapters(plain);
  EXPECT_THAT(plain, ElementsAreArray(expected));
}

}  // namespace
}  // namespace tolvane::domain::vfs
