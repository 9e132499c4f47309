/*
 * Exercises the lookup and filling of interface texts: fallback between locale tags, missing keys,
 * placeholders, plural forms, and behaviour under allocation counting and concurrent locale
 * changes. The current locale is one setting shared by the whole process, so a value set in one
 * test or thread is what later lookups elsewhere read. Tests on the fixture change that setting
 * and get it put back to "en" afterwards; the plain tests pass everything in as arguments and do
 * not depend on it. A lookup that finds nothing ends in the key itself for ui_text, but in an
 * empty optional for translate.
 */
#include "ui/texts/ui_text.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "counting_new.hpp"
#include "ui/texts/ui_locale.hpp"

namespace tolvane::ui::texts {
namespace {

class UiTextTest : public ::testing::Test {
 protected:
  // The locale outlives a test. Without this reset a leftover "zh-CN" would break a test that
  // starts by expecting English, such as the first lookup of
  // ShowsTheTextOfTheCurrentLocaleOrTheKey.
  void TearDown() override { set_current_locale("en"); }
};

// The table is local and the locale is an argument, so the current locale plays no part. Tags
// compare case-sensitively: "ZH-CN" finds nothing although "zh-CN" is in the table. The empty tag,
// "-" and "x-x-x" check that shortening a tag comes to an end when no language is left.
TEST(Translate, FallsBackToShorterTagsOfTheSameLanguageOnly) {
  TranslationTable table;
  table.add("en", "k", "en text");
  table.add("zh", "k", "zh text");
  table.add("zh-CN", "k", "zh-CN text");
  table.add("en", "only.en", "English only");
  struct Case {
    std::string_view locale;
    // Empty when neither the tag nor a shortened form of it has the key.
    std::optional<std::string_view> expected;
  };
  const Case cases[] = {
      {"zh-CN", "zh-CN text"},   {"zh-CN-x-priv", "zh-CN text"},  // zh-CN-x loses its "-x"
      {"zh-Hant-TW", "zh text"},                                  // zh-Hant-TW, zh-Hant, zh
      {"en-x-x", "en text"},     {"en-GB", "en text"},
      {"fr", std::nullopt},      {"fr-FR", std::nullopt},
      {"", std::nullopt},        {"ZH-CN", std::nullopt},
      {"-", std::nullopt},       {"x-x-x", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(translate(table, c.locale, "k"), c.expected) << c.locale;
  // No other language is ever tried.
  EXPECT_EQ(translate(table, "zh-CN", "only.en"), std::nullopt);
  EXPECT_EQ(translate(table, "zh-CN", "missing"), std::nullopt);
}

TEST_F(UiTextTest, ShowsTheTextOfTheCurrentLocaleOrTheKey) {
  EXPECT_EQ(ui_text("window.maximize"), "Maximize");
  EXPECT_TRUE(ui_text("window.maximize").is_found());
  set_current_locale("zh-CN");
  EXPECT_EQ(ui_text("window.maximize"), "最大化");
  set_current_locale("zh-CN-x-priv");
  EXPECT_EQ(ui_text("window.maximize"), "最大化");
  for (std::string_view locale : {"en", "zh-CN", "fr", ""}) {
    set_current_locale(locale);
    // On a miss the text equals the key, so is_found() is what separates a real translation from
    // an echoed key.
    const UiText missing = ui_text("no_such.key");
    EXPECT_EQ(missing, "no_such.key") << locale;
    EXPECT_FALSE(missing.is_found());
  }
}

// The language choice labels each language in its own locale, whatever the current one is.
TEST_F(UiTextTest, LanguageNamesAreAskedForInTheLocaleTheyName) {
  for (std::string_view current : {"en", "zh-CN"}) {
    set_current_locale(current);
    EXPECT_EQ(translate("en", "language_names"), "English") << current;
    EXPECT_EQ(translate("zh-CN", "language_names"), "简体中文") << current;
    // A language without texts gives nothing, even though the current locale has the key.
    EXPECT_EQ(translate("fr", "language_names"), std::nullopt) << current;
  }
}

TEST_F(UiTextTest, KeepsItsOwnCopyOfAMissingKeyComposedAtRunTime) {
  std::string key = "theme_options.some_value_long_enough_for_the_heap";
  const UiText text = ui_text(key);
  // Overwrites the characters in place: the size is unchanged, so the string needs no new buffer.
  // Had the UiText kept only a view of the key, it would now read as a row of '#'.
  key.assign(key.size(), '#');
  EXPECT_EQ(text, "theme_options.some_value_long_enough_for_the_heap");
  // Reading up to the terminator must give the same length as the view, for the copied key here
  // and for a found text below.
  EXPECT_EQ(std::string_view(text.c_str()), text.view());
  const UiText found = ui_text("window.close");
  EXPECT_EQ(std::string_view(found.c_str()), "Close");
}

TEST_F(UiTextTest, FillsThePlaceholderRowsInEachLocale) {
  struct Case {
    std::string_view locale;
    std::string_view key;
    std::string_view name;
    std::string_view value;
    std::string_view expected;
  };
  const Case cases[] = {
      {"en", "import.notice_added", "count", "3", "Imported 3"},
      {"zh-CN", "import.notice_added", "count", "3", "已导入 3 本"},
      {"en", "import.notice_existing", "count", "2", "2 already in library"},
      {"zh-CN", "import.notice_existing", "count", "2", "2 本已在书库中"},
      {"en", "import.notice_failed", "count", "4", "4 failed"},
      {"zh-CN", "import.notice_failed", "count", "4", "4 本导入失败"},
      {"en", "password_prompt.message", "name", "Vol 1",
       "\"Vol 1\" is encrypted. Enter its password to open it."},
      {"zh-CN", "password_prompt.message", "name", "Vol 1", "「Vol 1」已加密，请输入密码解锁。"},
      {"en", "settings.update.status_ready", "version", "3.2.3", "Update available: v3.2.3, restart to apply"},
      {"zh-CN", "settings.update.status_ready", "version", "3.2.3", "有可用更新：v3.2.3，重启以安装"},
      {"en", "dialog.add_remote_title", "source_type", "WebDAV", "Add WebDAV Source"},
      {"zh-CN", "dialog.add_remote_title", "source_type", "WebDAV", "添加 WebDAV 来源"},
      {"en", "split.body", "count", "12",
       "The 12 files and folders directly inside will each become its own comic."},
      {"zh-CN", "split.body", "count", "12",
       "这个文件夹下的 12 个文件与子文件夹会各自识别成一本漫画。"},
      {"en", "split.notice_done", "count", "3", "Split into 3 books."},
      {"zh-CN", "split.notice_done", "count", "3", "已拆成 3 本。"},
      {"en", "password_library.last_used", "time", "2026-01-02 03:04",
       "Last used: 2026-01-02 03:04"},
      {"zh-CN", "password_library.last_used", "time", "2026-01-02 03:04",
       "最近使用：2026-01-02 03:04"},
  };
  for (const Case& c : cases) {
    set_current_locale(c.locale);
    // Each row passes one name and one value; the two lists are matched by position.
    EXPECT_EQ(ui_text_with(c.key, {c.name}, {c.value}), c.expected) << c.locale << " " << c.key;
  }
  set_current_locale("en");
  // With no pairs given, the placeholder stays visible in the text instead of becoming empty.
  EXPECT_EQ(ui_text_with("import.notice_failed", {}, {}), "%{count} failed");

  // Counted texts take the plural form of the count in the locale's language.
  const struct {
    const char* locale;
    // The key shared by all plural forms of one text; the count decides which form is shown.
    const char* stem;
    std::uint64_t count;
    const char* expected;
  } counted[] = {
      {"en", "sources.comic_count", 0, "0 comics"},
      {"en", "sources.comic_count", 1, "1 comic"},
      {"en", "sources.comic_count", 2, "2 comics"},
      {"en", "sources.comic_count", 300, "300 comics"},
      {"zh-CN", "sources.comic_count", 1, "1 本漫画"},
      {"zh-CN", "sources.comic_count", 300, "300 本漫画"},
      {"en", "password_library.use_count", 1, "Used 1 time"},
      {"en", "password_library.use_count", 2, "Used 2 times"},
      {"zh-CN", "password_library.use_count", 1, "已使用 1 次"},
      {"en", "batch_upscale.selected_count", 1, "1 comic selected"},
      {"en", "batch_upscale.selected_count", 2, "2 comics selected"},
      {"zh-CN", "batch_upscale.selected_count", 2, "已选择 2 本漫画"},
  };
  // In English only 1 takes the singular, so 0 gives "0 comics". The Chinese rows use the same
  // wording for 1 and for 300.
  for (const auto& c : counted) {
    set_current_locale(c.locale);
    EXPECT_EQ(ui_text_count(c.stem, c.count), c.expected) << c.locale << " " << c.count;
  }
  set_current_locale("en");
  // A regional tag follows the rule of its language: "en-GB" has a singular, as "en" does.
  EXPECT_EQ(plural_form("en-GB", 1), "one");
  EXPECT_EQ(plural_form("zh-CN", 1), "other");
  // A pair whose name does not occur in the text is ignored, and the placeholder that got no value
  // stays.
  EXPECT_EQ(ui_text_with("password_library.last_used", {"count"}, {"3"}), "Last used: %{time}");
  set_current_locale("zh-CN");
  EXPECT_EQ(ui_text_with("password_library.last_used", {}, {}), "最近使用：%{time}");
  EXPECT_EQ(ui_text_with("no_such.key", {"count"}, {"3"}), "no_such.key");
}

TEST(ReplacePlaceholders, FillsOnlyTheNamedPairs) {
  struct Case {
    std::string_view text;
    // An initializer_list only refers to its elements. The braces that initialise the array below
    // keep those elements alive as long as the array itself; copying a Case elsewhere would not
    // extend their life.
    std::initializer_list<std::string_view> names;
    std::initializer_list<std::string_view> values;
    std::string_view expected;
  };
  // One pair fills every occurrence of its name, hence "3 of 3". An inserted value is not scanned
  // again; otherwise the row that replaces "%{count}" with "%{count}" would never finish. In
  // "%{}%{count}}" the empty name matches no pair and the last brace is plain text, giving
  // "%{}3}". A doubled percent sign is no escape: the first stays and the second opens the
  // placeholder.
  const Case cases[] = {
      // Pairs cut to the shorter list.
      {"%{count} of %{count}", {"count"}, {"3", "4"}, "3 of 3"},
      {"%{name}: %{count}", {"name", "count"}, {"A"}, "A: %{count}"},
      // The first of two pairs with one name wins.
      {"%{count}", {"count", "count"}, {"1", "2"}, "1"},
      // Unknown names stay as written; values are not expanded again.
      {"%{time} and %{count}", {"count"}, {"%{time}"}, "%{time} and %{time}"},
      {"Used %{count} times", {"count"}, {"%{count}"}, "Used %{count} times"},
      {"", {"count"}, {"3"}, ""},
      {"no placeholders", {"count"}, {"3"}, "no placeholders"},
      // A lone "%", and a "%{" with no "}", are plain text.
      {"100% of %{count}", {"count"}, {"3"}, "100% of 3"},
      {"%{count", {"count"}, {"3"}, "%{count"},
      {"%{}%{count}}", {"count"}, {"3"}, "%{}3}"},
      {"%%{count}", {"count"}, {"3"}, "%3"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(replace_placeholders(c.text, c.names, c.values), c.expected) << c.text;
  }
}

TEST_F(UiTextTest, AHitAllocatesNothing) {
  set_current_locale("zh-CN");
  (void)ui_text("window.maximize");  // builds the table
  // Taken after the first lookup, because building the table allocates. The count belongs to this
  // thread, so work on other threads cannot disturb it.
  const std::size_t before = testing::allocations_on_this_thread();
  std::size_t total_size = 0;
  for (int i = 0; i < 1000; ++i) {
    total_size += ui_text("window.maximize").view().size();
    // This key has to exist for the locale: a miss would copy its 39 characters to the heap and
    // fail the test.
    total_size += ui_text("reader.settings.upscale_gpu_unavailable").view().size();
    total_size += current_locale().size();
  }
  EXPECT_EQ(testing::allocations_on_this_thread(), before);
  EXPECT_GT(total_size, 0u);
  // The counter sees allocations: a miss copies a key too long for the string's inner buffer.
  (void)ui_text("no_such.key.long_enough_to_need_the_heap");
  EXPECT_GT(testing::allocations_on_this_thread(), before);
}

TEST_F(UiTextTest, ReadersSeeOneOfTheTwoTextsWhileTheLocaleFlips) {
  constexpr int kFlips = 100'000;
  constexpr int kReaders = 4;
  (void)translation_table();
  std::atomic<bool> done{false};
  std::atomic<int> wrong{0};
  std::atomic<long> reads{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&] {
      long local_reads = 0;
      // The body runs before the flag is checked, so each reader counts at least one read even if
      // the flips are over before it starts. The lower bound on reads at the end relies on this.
      do {
        const UiText text = ui_text("window.maximize");
        // The text and the locale are two separate reads, and a flip may fall between them. Each
        // is therefore checked alone; requiring them to match would fail at random.
        const std::string_view locale = current_locale();
        if (text != "Maximize" && text != "最大化") wrong.fetch_add(1);
        if (locale != "en" && locale != "zh-CN") wrong.fetch_add(1);
        // Counted locally and added once at the end, so that readers do not slow each other down
        // on a shared counter.
        ++local_reads;
      } while (!done.load(std::memory_order_relaxed));
      reads.fetch_add(local_reads);
    });
  }
  // The last index, 99,999, is odd, so the loop ends on "en", which the final check expects.
  for (int i = 0; i < kFlips; ++i) set_current_locale(i % 2 == 0 ? "zh-CN" : "en");
  done.store(true);
  // Joining makes the totals complete before they are read, and a thread still joinable when the
  // vector is destroyed would end the program.
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GE(reads.load(), kReaders);
  EXPECT_EQ(current_locale(), "en");
}

}  // namespace
}  // namespace tolvane::ui::texts
