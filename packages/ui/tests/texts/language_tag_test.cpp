#include "ui/texts/language_tag.hpp"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace tolvane::ui::texts {
namespace {

std::string describe(const LanguageTag& tag) {
  std::string out = tag.language;
  for (const auto& part : tag.extended_languages) out += " ext:" + part;
  if (!tag.script.empty()) out += " script:" + tag.script;
  if (!tag.region.empty()) out += " region:" + tag.region;
  for (const auto& part : tag.variants) out += " variant:" + part;
  for (const auto& part : tag.extensions) out += " ext-" + part;
  if (!tag.private_use.empty()) out += " " + tag.private_use;
  return out;
}

TEST(LanguageTag, ParsesEverySubtagInItsConventionalCase) {
  struct Case {
    std::string_view text;
    std::string_view parsed;
  };
  const Case cases[] = {
      {"de", "de"},
      {"EN-us", "en region:US"},
      {"zh-hans-cn", "zh script:Hans region:CN"},
      {"ZH-HANT-TW", "zh script:Hant region:TW"},
      {"zh-yue-HK", "zh ext:yue region:HK"},
      {"zh-min-nan", "zh ext:min ext:nan"},
      {"es-419", "es region:419"},
      {"sl-Rozaj-BISKE-1994", "sl variant:rozaj variant:biske variant:1994"},
      {"de-CH-1901", "de region:CH variant:1901"},
      {"en-a-BBB-x-A-ccc", "en ext-a-bbb x-a-ccc"},
      {"de-u-co-phonebk-t-en", "de ext-u-co-phonebk ext-t-en"},
      {"en-x-x", "en x-x"},
      {"qaa-Qaaa-QM-x-southern", "qaa script:Qaaa region:QM x-southern"},
      {"abcdefgh", "abcdefgh"},
      // Kept whole, as their language alone.
      {"EN-gb-OED", "en-GB-oed"},
      {"i-klingon", "i-klingon"},
      {"sgn-be-fr", "sgn-BE-FR"},
      {"X-Private-Use", "x-private-use"},
  };
  for (const Case& c : cases) {
    const auto tag = parse_language_tag(c.text);
    ASSERT_TRUE(tag.has_value()) << c.text;
    EXPECT_EQ(describe(*tag), c.parsed) << c.text;
  }
}

TEST(LanguageTag, RefusesTagsThatAreNotWellFormed) {
  for (std::string_view text : {
           "",
           "-",
           "en-",
           "-en",
           "en--US",
           "e",
           "123",
           "en_US",
           "zh-CN.UTF-8",
           "中文",
           "abcdefghi",           // language over 8 letters
           "en-US-US",            // a second region
           "zh-Hans-Hant",        // a second script
           "en-a",                // singleton without a subtag
           "en-a-b",              // extension subtags have 2 to 8 characters
           "en-x",                // private use needs a subtag
           "x",                   // likewise alone
           "en-x-abcdefghi",      // private-use subtag over 8
           "de-1901-1901",        // a variant twice
           "de-u-co-u-ca",        // a singleton twice
           "zh-yue-yue-yue-yue",  // more than three extended languages
           "abcd-yue",            // extended languages only after 2 or 3 letters
           "en-US-Latn",          // script after region
           "i-notregistered",
       }) {
    EXPECT_FALSE(parse_language_tag(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace tolvane::ui::texts
