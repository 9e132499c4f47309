/*
 * Checks how the current locale of the interface is set, chosen and derived from the environment.
 * The locale is one value shared by the whole process, so the tests either reset it afterwards or
 * start a new process. Requests pass through three levels: a locale stored as given, a locale
 * matched to one the table has, and a language setting that may hand the decision to the system.
 */
#include "ui/texts/ui_locale.hpp"

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "platform/testing/scoped_env.hpp"
#include "ui/texts/translation_table.hpp"

namespace tolvane::ui::texts {
namespace {

class UiLocaleTest : public ::testing::Test {
 protected:
  // Puts English back after each test, so that no test depends on what the one before it left.
  void TearDown() override { set_current_locale("en"); }
};

// In a fresh process (the death test runs the binary anew), before anything is applied.
TEST(UiLocaleDeathTest, StartsAsEnglishAndBuildingTheTableKeepsIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child process reports through its exit code: 0 only if the locale was English both before
  // and after the table was built.
  EXPECT_EXIT(
      {
        const bool before = current_locale() == "en";
        (void)translation_table();
        std::exit(before && current_locale() == "en" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(UiLocaleTest, SetStoresACopyOfAnyText) {
  std::string locale = "zh-CN";
  set_current_locale(locale);
  locale = "xx";
  EXPECT_EQ(current_locale(), "zh-CN");
  // Setting stores any text unchecked; only apply_locale() matches against the table.
  set_current_locale("Not A Locale");
  EXPECT_EQ(current_locale(), "Not A Locale");
}

TEST_F(UiLocaleTest, ApplyChoosesALocaleOfTheTable) {
  struct Case {
    std::string_view requested;
    std::string_view chosen;
  };
  // A language without its own locale falls to English, while "zh-TW" gets the Chinese one there
  // is. Case counts, so "ZH-CN" ends as English. A bare "z" is enough to reach "zh-CN", but an
  // empty request is not.
  const Case cases[] = {
      {"zh-CN", "zh-CN"}, {"zh-TW", "zh-CN"}, {"zh", "zh-CN"}, {"en", "en"},
      {"en-GB", "en"},    {"fr-FR", "en"},    {"ja", "en"},    {"ZH-CN", "en"},
      {"", "en"},         {"z", "zh-CN"},     {"-CN", "en"},
  };
  for (const Case& c : cases) {
    // No case expects "before", so a call that left the locale untouched would fail even where
    // "en" is expected.
    set_current_locale("before");
    apply_locale(c.requested);
    EXPECT_EQ(current_locale(), c.chosen) << c.requested;
  }
}

TEST(NormalizeLocaleTag, KeepsLanguageAndRegionInTheirCase) {
  struct Case {
    std::optional<std::string_view> tag;
    std::string_view expected;
  };
  // Script, variants, extensions and extended languages are dropped: "zh-yue-HK" becomes "zh-HK".
  // Tags the parser keeps whole stay whole, and malformed or absent ones become "en".
  const Case cases[] = {
      {"zh-Hans-CN", "zh-CN"},
      {"zh-Hant-TW", "zh-TW"},
      {"en-US", "en-US"},
      {"de", "de"},
      {"EN-us", "en-US"},
      {"es-419", "es-419"},
      {"sl-rozaj-biske", "sl"},
      {"de-CH-1996-u-co-phonebk-x-priv", "de-CH"},
      {"zh-yue-HK", "zh-HK"},
      {"en-GB-oed", "en-GB-oed"},
      {"x-private", "x-private"},
      {"garbage!", "en"},
      {"en_US", "en"},
      {"", "en"},
      {std::nullopt, "en"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(normalize_locale_tag(c.tag), c.expected) << c.tag.value_or("(none)");
  }
}

// An empty optional means the variable is unset, which differs from being set to an empty text.
struct SystemCase {
  std::optional<std::string> lc_all;
  std::optional<std::string> lang;
  std::optional<std::string> language;
  std::string_view chosen;
};

void expect_system_locale(const SystemCase& c, void (*apply)()) {
  platform::testing::ScopedEnv env;
  env.set("LC_ALL", c.lc_all);
  // Ranks between LC_ALL and LANG, so a value from the machine running the test would override the
  // case's LANG.
  env.set("LC_MESSAGES", std::nullopt);
  env.set("LANG", c.lang);
  env.set("LANGUAGE", c.language);
  set_current_locale("before");
  apply();
  EXPECT_EQ(current_locale(), c.chosen)
      << "LC_ALL=" << c.lc_all.value_or("(unset)") << " LANG=" << c.lang.value_or("(unset)")
      << " LANGUAGE=" << c.language.value_or("(unset)");
}

TEST_F(UiLocaleTest, SystemLocaleComesFromTheEnvironment) {
  const std::optional<std::string> unset;
  // The first entry of LANGUAGE wins over LANG, but the "C" locale in LC_ALL makes LANGUAGE
  // ignored, as in gettext.
  const SystemCase cases[] = {
      {unset, "zh_CN.UTF-8", unset, "zh-CN"},
      {unset, "zh_TW", unset, "zh-CN"},
      {unset, "en_GB", unset, "en"},
      {unset, "de_DE.UTF-8", unset, "en"},
      {unset, "C", unset, "en"},
      {unset, "POSIX", unset, "en"},
      {unset, unset, unset, "en"},
      {unset, "en_US.UTF-8", "zh_TW:en", "zh-CN"},
      {"C", "en_US.UTF-8", "zh_CN:en", "en"},
  };
  for (const SystemCase& c : cases) expect_system_locale(c, apply_system_locale);
}

TEST_F(UiLocaleTest, LanguageSettingFollowsTheSystemWhenSystemOrEmpty) {
  const SystemCase chinese_system{std::nullopt, "zh_CN.UTF-8", std::nullopt, "zh-CN"};
  expect_system_locale(chinese_system, [] { apply_language_setting("system"); });
  expect_system_locale(chinese_system, [] { apply_language_setting(""); });
  // Any other value is applied as it stands, whatever the system says.
  const SystemCase english_setting{std::nullopt, "zh_CN.UTF-8", std::nullopt, "en"};
  expect_system_locale(english_setting, [] { apply_language_setting("en"); });
  expect_system_locale(english_setting, [] { apply_language_setting("ja"); });
  expect_system_locale(english_setting, [] { apply_language_setting("System"); });
  // The system is English here, so Chinese can only come from the setting.
  const SystemCase chinese_setting{std::nullopt, "en_US.UTF-8", std::nullopt, "zh-CN"};
  expect_system_locale(chinese_setting, [] { apply_language_setting("zh-TW"); });
}

}  // namespace
}  // namespace tolvane::ui::texts
