/*
 * Feeds preferred_ui_language() a table of locale settings and compares the language tag it
 * returns, or the lack of one, with the expected value.
 */
#include "platform/locale/preferred_ui_language.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/testing/scoped_env.hpp"

namespace tolvane::platform::locale {
namespace {

// One row: four environment variables and the result they must give. An empty optional means the
// variable is unset, which is kept apart from set but empty; in expected it means that no language
// is preferred.
struct EnvCase {
  std::optional<std::string> lc_all;
  std::optional<std::string> lc_messages;
  std::optional<std::string> lang;
  std::optional<std::string> language;
  std::optional<std::string> expected;
};

TEST(PreferredUiLanguage, FollowsTheMessagesLocaleAndLanguageList) {
  const std::optional<std::string> unset;
  // A tag is the locale name without its codeset and modifier and with a hyphen for the
  // underscore, so "zh_CN.UTF-8@pinyin" gives "zh-CN".
  const EnvCase cases[] = {
      {unset, unset, "zh_CN.UTF-8", unset, "zh-CN"},
      {unset, unset, "zh_TW", unset, "zh-TW"},
      {unset, unset, "en_GB", unset, "en-GB"},
      {unset, unset, "de_DE.UTF-8", unset, "de-DE"},
      {unset, unset, "zh_CN.UTF-8@pinyin", unset, "zh-CN"},
      {unset, unset, "sr_RS@latin", unset, "sr-RS"},
      {unset, unset, "C", unset, unset},
      {unset, unset, "POSIX", unset, unset},
      {unset, unset, "C.UTF-8", unset, unset},
      {unset, unset, unset, unset, unset},
      {"", "", "", unset, unset},
      // LC_ALL wins over LC_MESSAGES, which wins over LANG; empty values do not count.
      {"fr_FR.UTF-8", "de_DE.UTF-8", "en_US.UTF-8", unset, "fr-FR"},
      {"", "de_DE.UTF-8", "en_US.UTF-8", unset, "de-DE"},
      // The first entry of LANGUAGE wins over the locale, but not over the C locale.
      {unset, unset, "en_US.UTF-8", "zh_TW:en", "zh-TW"},
      {unset, unset, "en_US.UTF-8", ":ja:en", "ja"},
      {unset, unset, "en_US.UTF-8", "", "en-US"},
      {"C", unset, "en_US.UTF-8", "zh_TW:en", unset},
      {unset, unset, unset, "zh_TW:en", unset},
  };
  for (const EnvCase& c : cases) {
    // Built anew for each row and given all four variables, unset ones too, so that a LANG from
    // the surrounding shell cannot decide a result.
    testing::ScopedEnv env;
    env.set("LC_ALL", c.lc_all);
    env.set("LC_MESSAGES", c.lc_messages);
    env.set("LANG", c.lang);
    env.set("LANGUAGE", c.language);
    EXPECT_EQ(preferred_ui_language(), c.expected)
        << "LC_ALL=" << c.lc_all.value_or("(unset)") << " LANG=" << c.lang.value_or("(unset)")
        << " LANGUAGE=" << c.language.value_or("(unset)");
  }
}

}  // namespace
}  // namespace tolvane::platform::locale
