/*
 * Parses a language tag in one pass from left to right, without backtracking. Irregular tags are
 * matched whole first; the rest is split at each "-" and the pieces are consumed in the fixed
 * order of language, script, region, variants, extensions and private use. One index moves over
 * the pieces, and a piece that fits no remaining step leaves it short of the end, which rejects
 * the tag. The pieces are views into the caller's text, while the result holds its own strings.
 */
#include "ui/texts/language_tag.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <utility>

namespace tolvane::ui::texts {
namespace {

// RFC 5646, section 2.2.8: the grandfathered tags that do not follow the syntax.
constexpr std::array<std::string_view, 17> kIrregularTags = {
    "en-GB-oed", "i-ami", "i-bnn",     "i-default", "i-enochian", "i-hak",
    "i-klingon", "i-lux", "i-mingo",   "i-navajo",  "i-pwn",      "i-tao",
    "i-tay",     "i-tsu", "sgn-BE-FR", "sgn-BE-NL", "sgn-CH-DE",
};

constexpr std::size_t kMaxSubtagLength = 8;
constexpr std::size_t kMaxExtendedLanguages = 3;

bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_alnum(char c) {
  return is_alpha(c) || is_digit(c);
}

// True for an empty string, so callers check the length themselves.
bool all_of(std::string_view s, bool (*test)(char)) {
  return std::all_of(s.begin(), s.end(), test);
}

// ASCII only and independent of the C locale, so a tag gives the same result whatever the process
// has set.
char to_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
char to_upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), to_lower);
  return out;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  // The sizes are compared first, as this form of std::equal would otherwise read past a shorter
  // `b`.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return to_lower(x) == to_lower(y);
         });
}

// The subtags between the "-", or nothing when one is empty, too long or not alphanumeric.
std::optional<std::vector<std::string_view>> split_subtags(std::string_view text) {
  std::vector<std::string_view> subtags;
  while (true) {
    const std::size_t dash = text.find('-');
    const std::string_view subtag = text.substr(0, dash);
    // "en--US" fails on its empty middle piece, and "en-" on the empty rest after the last dash.
    if (subtag.empty() || subtag.size() > kMaxSubtagLength || !all_of(subtag, is_alnum)) {
      return std::nullopt;
    }
    subtags.push_back(subtag);
    if (dash == std::string_view::npos) return subtags;
    text.remove_prefix(dash + 1);
  }
}

bool is_script(std::string_view s) {
  return s.size() == 4 && all_of(s, is_alpha);
}
bool is_region(std::string_view s) {
  return (s.size() == 2 && all_of(s, is_alpha)) || (s.size() == 3 && all_of(s, is_digit));
}
// Relies on the split for the upper limit of 8 and for the characters. The leading digit keeps
// four-character variants apart from scripts: "1996" is a variant, "Latn" a script.
bool is_variant(std::string_view s) {
  return s.size() >= 5 || (s.size() == 4 && is_digit(s.front()));
}
bool is_singleton(std::string_view s) {
  return s.size() == 1 && to_lower(s.front()) != 'x';
}
bool is_private_use_start(std::string_view s) {
  return s.size() == 1 && to_lower(s.front()) == 'x';
}

// "x" and the subtags after it, each 1 to 8 characters, at least one.
std::optional<std::string> private_use(std::span<const std::string_view> subtags) {
  // A lone "x" with nothing after it is not a tag.
  if (subtags.size() < 2) return std::nullopt;
  std::string out = "x";
  for (std::string_view subtag : subtags.subspan(1)) out += "-" + lower(subtag);
  return out;
}

LanguageTag whole_tag(std::string language) {
  LanguageTag tag;
  tag.language = std::move(language);
  return tag;
}

}  // namespace

std::optional<LanguageTag> parse_language_tag(std::string_view text) {
  // Must come before the general rules, which would reject these: "i-klingon" has a one-letter
  // language, and "sgn-BE-FR" has a second region left over.
  for (std::string_view irregular : kIrregularTags) {
    if (equal_ignoring_case(text, irregular)) return whole_tag(std::string(irregular));
  }
  const auto split = split_subtags(text);
  if (!split) return std::nullopt;
  const std::span<const std::string_view> subtags = *split;

  if (is_private_use_start(subtags.front())) {
    auto whole = private_use(subtags);
    if (!whole) return std::nullopt;
    return whole_tag(std::move(*whole));
  }

  LanguageTag tag;
  std::size_t i = 0;
  // Checks the bound before the test, so each step below may ask about a piece beyond the end and
  // gets false.
  const auto at = [&](auto test) { return i < subtags.size() && test(subtags[i]); };

  const std::string_view language = subtags[i];
  if (language.size() < 2 || !all_of(language, is_alpha)) return std::nullopt;
  tag.language = lower(language);
  ++i;
  // Only languages of two or three letters take extended ones: in "zh-cmn-Hans-CN", "cmn" is taken
  // here and "Hans" is left for the script.
  if (language.size() <= 3) {
    while (tag.extended_languages.size() < kMaxExtendedLanguages &&
           at([](std::string_view s) { return s.size() == 3 && all_of(s, is_alpha); })) {
      tag.extended_languages.push_back(lower(subtags[i++]));
    }
  }
  if (at(is_script)) {
    tag.script = lower(subtags[i++]);
    tag.script.front() = to_upper(tag.script.front());
  }
  if (at(is_region)) {
    tag.region = lower(subtags[i++]);
    // Digits pass through unchanged, so "419" stays as it is and "cn" becomes "CN".
    std::transform(tag.region.begin(), tag.region.end(), tag.region.begin(), to_upper);
  }
  while (at(is_variant)) {
    std::string variant = lower(subtags[i++]);
    // Both sides are already in lower case, so a repeat in another case is found too.
    if (std::find(tag.variants.begin(), tag.variants.end(), variant) != tag.variants.end()) {
      return std::nullopt;
    }
    tag.variants.push_back(std::move(variant));
  }
  while (at(is_singleton)) {
    const char singleton = to_lower(subtags[i++].front());
    for (const std::string& extension : tag.extensions) {
      if (extension.front() == singleton) return std::nullopt;
    }
    std::string extension(1, singleton);
    // Takes pieces until the next one-character one, which starts another extension or private
    // use: "u-co-phonebk-x-a" gives "u-co-phonebk" and leaves "x-a".
    while (at([](std::string_view s) { return s.size() >= 2; }))
      extension += "-" + lower(subtags[i++]);
    // Still just the singleton, as in "en-u": an extension needs at least one piece after it.
    if (extension.size() == 1) return std::nullopt;
    tag.extensions.push_back(std::move(extension));
  }
  if (at(is_private_use_start)) {
    auto rest = private_use(subtags.subspan(i));
    if (!rest) return std::nullopt;
    tag.private_use = std::move(*rest);
    // Private use takes everything to the end, so the check below has to see all pieces as
    // consumed.
    i = subtags.size();
  }
  // Pieces out of order end up here: in "en-US-Latn" the script comes after the region, and no
  // later step accepts it.
  if (i != subtags.size()) return std::nullopt;
  return tag;
}

}  // namespace tolvane::ui::texts
