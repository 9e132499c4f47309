#pragma once

// BCP 47 language tags (RFC 5646): the well-formed syntax, without the subtag registry.
// Subtags come back in their conventional case: language, extended language, variants,
// extensions and private use in lower case, script in title case, region in upper case.
// The irregular registered tags ("en-GB-oed", "i-klingon", "sgn-BE-FR" ...) and tags of private
// use alone ("x-whatever") are kept whole, as their language with no other subtag; the
// irregular ones in the registry's case.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::ui::texts {

struct LanguageTag {
  std::string language;
  std::vector<std::string> extended_languages;
  std::string script;
  std::string region;
  std::vector<std::string> variants;
  // Each with its singleton: "u-co-phonebk".
  std::vector<std::string> extensions;
  // With its "x": "x-private".
  std::string private_use;
};

// The parsed tag, or nothing when `text` is not a well-formed tag: an empty or overlong subtag,
// a character other than ASCII letters and digits between the "-", subtags out of order, or a
// variant or extension singleton given twice.
[[nodiscard]] std::optional<LanguageTag> parse_language_tag(std::string_view text);

}  // namespace tolvane::ui::texts
