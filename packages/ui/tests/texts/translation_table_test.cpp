/*
 * Checks a translation table first as a container filled by hand, then as the program's own table
 * of English and Chinese texts. The container tests cover replacing, exact matching, growth and
 * ownership of the stored texts. The tests of the program's table read its raw rows and look the
 * same keys up through the table, so a row that the table loses or changes is noticed. The last
 * test decodes the rows' UTF-8 itself and compares the result with the published list of code
 * points.
 */
#include "ui/texts/translation_table.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "ui/texts/internal/translation_rows.hpp"
#include "ui/texts/text_code_points.hpp"

namespace tolvane::ui::texts {
namespace {

// A lookup either matches locale and key byte for byte or finds nothing: there is no fallback to
// another locale and no folding of case.
TEST(TranslationTable, LooksUpExactlyTheLocaleAndKeyAdded) {
  TranslationTable table;
  table.add("zh-CN", "a.b", "乙");
  table.add("en", "a.b", "B");
  table.add("en", "a.c", "C");
  table.add("en", "a.b", "B2");  // replaces

  // The locales come out sorted and without repeats, although "zh-CN" was added first and "en"
  // three times.
  EXPECT_EQ(std::vector<std::string_view>(table.available_locales().begin(),
                                          table.available_locales().end()),
            (std::vector<std::string_view>{"en", "zh-CN"}));
  EXPECT_EQ(table.lookup("en", "a.b"), "B2");
  EXPECT_EQ(table.lookup("zh-CN", "a.b"), "乙");
  // "a.c" exists in English only, and the lookup does not fall back to it.
  EXPECT_EQ(table.lookup("zh-CN", "a.c"), std::nullopt);
  EXPECT_EQ(table.lookup("EN", "a.b"), std::nullopt);
  EXPECT_EQ(table.lookup("en", "A.B"), std::nullopt);
  EXPECT_EQ(table.lookup("fr", "a.b"), std::nullopt);
  EXPECT_EQ(table.lookup("en", ""), std::nullopt);
}

TEST(TranslationTable, KeepsEveryRowThroughGrowthAndCopiesTheTexts) {
  TranslationTable table;
  std::map<std::string, std::string> added;
  for (int i = 0; i < 3000; ++i) {
    std::string key = "key." + std::to_string(i);
    // Lengths vary from row to row: row 0 is "0", row 49 is 49 times x and then "49", and row 50
    // is just "50". The number at the end keeps each text distinct and not empty, so a mixed-up
    // row shows.
    std::string text = std::string(static_cast<std::size_t>(i % 50), 'x') + std::to_string(i);
    table.add("en", key, text);
    added.emplace(std::move(key), std::move(text));  // the table's copies outlive these
  }
  for (const auto& [key, text] : added) {
    const auto found = table.lookup("en", key);
    ASSERT_EQ(found, text) << key;
    // Reads one byte past the view, which a string_view does not allow in general. It holds here
    // because the table keeps a terminating zero after each text, so data() can be used as a C
    // string.
    EXPECT_EQ(found->data()[found->size()], '\0') << key;
  }
  // The first number that was not added: a key that differs from stored ones only in its digits
  // must still miss.
  EXPECT_EQ(table.lookup("en", "key.3000"), std::nullopt);
}

TEST(ProgramTable, HasTheSameKeysInBothLocalesEachWithARealText) {
  const TranslationTable& table = translation_table();
  ASSERT_EQ(std::vector<std::string_view>(table.available_locales().begin(),
                                          table.available_locales().end()),
            (std::vector<std::string_view>{"en", "zh-CN"}));
  // The views point into the rows' own texts, so nothing is copied.
  std::map<std::string_view, std::set<std::string_view>> keys;
  for (const auto& row : internal::translation_rows()) keys[row.locale].insert(row.key);
  ASSERT_EQ(keys.size(), 2u);
  // The same keys, but for the plural form "one" that Chinese has not: each counted text of
  // English has it beside its "other".
  std::set<std::string_view> english_one;
  for (std::string_view key : keys["en"]) {
    if (key.ends_with("_one")) english_one.insert(key);
  }
  // Without this, a table that had lost its "_one" keys would skip the loop below and its checks.
  EXPECT_FALSE(english_one.empty());
  std::set<std::string_view> shared = keys["en"];
  for (std::string_view key : english_one) {
    shared.erase(key);
    // The four characters of "_one" are cut off and "_other" is put in their place, so "x_one"
    // leads to "x_other".
    const std::string other = std::string(key.substr(0, key.size() - 4)) + "_other";
    EXPECT_TRUE(keys["zh-CN"].contains(other)) << other;
  }
  // After the "_one" keys are removed, both sets have to be equal. A key missing on either side
  // fails, and so does a "_one" key in Chinese. It also means that each "_other" found in Chinese
  // above exists in English too.
  EXPECT_EQ(shared, keys["zh-CN"]);
  for (std::string_view locale : {"en", "zh-CN"}) {
    for (std::string_view key : keys[locale]) {
      const auto text = table.lookup(locale, key);
      ASSERT_TRUE(text.has_value()) << locale << " " << key;
      EXPECT_FALSE(text->empty()) << locale << " " << key;
      // A text equal to its own key would be a placeholder that nobody translated.
      EXPECT_NE(*text, key) << locale;
    }
  }
}

// The keys that screens form from a fixed beginning and a value.
TEST(ProgramTable, HoldsEveryKeyOfTheRunTimeFamilies) {
  std::vector<std::string> keys;
  for (std::string_view theme : {"light", "dark", "system"}) {
    keys.push_back("theme_options." + std::string(theme));
  }
  for (std::string_view day : {"mon", "tue", "wed", "thu", "fri", "sat", "sun"}) {
    keys.push_back("weekday." + std::string(day));
  }
  for (int step = 1; step <= 5; ++step)
    keys.push_back("wifi_transfer.instruction_" + std::to_string(step));
  // The equal key sets checked above would not notice a key missing from both locales, so these
  // are looked up by name.
  for (const std::string& key : keys) {
    EXPECT_TRUE(translation_table().lookup("en", key).has_value()) << key;
    EXPECT_TRUE(translation_table().lookup("zh-CN", key).has_value()) << key;
  }
  EXPECT_EQ(translation_table().lookup("en", "weekday.tue"), "Tue");
  EXPECT_EQ(translation_table().lookup("zh-CN", "weekday.sat"), "周六");
  // The second step quotes the start button's own text in each language.
  EXPECT_EQ(translation_table().lookup("en", "wifi_transfer.instruction_2"),
            "Click \"" +
                std::string(*translation_table().lookup("en", "wifi_transfer.start_service")) +
                "\" to start the HTTP server");
  EXPECT_EQ(translation_table().lookup("zh-CN", "wifi_transfer.instruction_2"),
            "点击「" +
                std::string(*translation_table().lookup("zh-CN", "wifi_transfer.start_service")) +
                "」按钮开启 HTTP 服务器");
}

TEST(ProgramTable, IdleUpdateStatusIsOneEmDashInBothLocales) {
  for (std::string_view locale : {"en", "zh-CN"}) {
    // The bytes are the UTF-8 form of U+2014. Spelling them out tells this dash from others that
    // look alike.
    EXPECT_EQ(translation_table().lookup(locale, "settings.update.status_idle"), "\xE2\x80\x94")
        << locale;
  }
}

// Comparing each row with the one before it is enough to prove the order of the whole list.
TEST(ProgramTable, RowsComeLocaleByLocaleInByteOrderOfKeys) {
  const auto rows = internal::translation_rows();
  ASSERT_FALSE(rows.empty());
  for (std::size_t i = 1; i < rows.size(); ++i) {
    const auto& before = rows[i - 1];
    const auto& row = rows[i];
    if (before.locale == row.locale) {
      // Strictly less, so a key given twice in one locale fails as well.
      EXPECT_LT(before.key, row.key) << row.key;
    } else {
      // The only change of locale allowed is from "en" to "zh-CN". A change back would fail here,
      // so each locale forms one unbroken block.
      EXPECT_EQ(before.locale, "en");
      EXPECT_EQ(row.locale, "zh-CN");
    }
  }
}

// Given texts, byte for byte: full-width punctuation, corner brackets, the blank between Chinese
// and Latin words, three ASCII full stops and ASCII double quotation marks.
TEST(ProgramTable, HoldsTheGivenTextsByteForByte) {
  struct Row {
    std::string_view key;
    std::string_view en;
    std::string_view zh;
  };
  // The "%{name}" placeholders are expected unfilled, because a lookup returns the stored text as
  // it is.
  const Row rows[] = {
      {"alert.delete_title", "Delete this comic?", "删除这本漫画？"},
      {"alert.remove_message",
       "The library entry will be removed. The original file is not deleted.",
       "书库条目会被移除，原文件不会被删除。"},
      {"context_menu.remove_from_recent", "Remove from Continue Reading", "从「继续阅读」移除"},
      {"password_prompt.message", "\"%{name}\" is encrypted. Enter its password to open it.",
       "「%{name}」已加密，请输入密码解锁。"},
      {"reader.loading", "Loading...", "加载中..."},
      {"reader.settings.upscale_enabled", "AI Super Resolution", "AI 超分辨率"},
      {"reader.settings.upscale_gpu_unavailable",
       "The upscaler engine is not installed (the realcugan-ncnn-vulkan program, its library and "
       "its model files): AI super-resolution will not take effect.",
       "超分引擎未安装（realcugan-ncnn-vulkan 程序、其库文件和模型文件），AI 超分不会生效。"},
      {"import.error.is_source", "This folder is a source, not a single comic",
       "该文件夹是源，不是单本"},
      {"sidebar.item.wifi_transfer", "WiFi Transfer", "WIFI 传输"},
      {"upscale.strategy.no_denoise", "No Denoise", "保持细节"},
  };
  const TranslationTable& table = translation_table();
  for (const Row& row : rows) {
    EXPECT_EQ(table.lookup("en", row.key), row.en) << row.key;
    EXPECT_EQ(table.lookup("zh-CN", row.key), row.zh) << row.key;
  }
  // The full-width comma and question mark and the corner brackets as their UTF-8 bytes.
  EXPECT_EQ(table.lookup("zh-CN", "alert.delete_title"),
            "\xE5\x88\xA0\xE9\x99\xA4\xE8\xBF\x99\xE6\x9C\xAC\xE6\xBC\xAB\xE7\x94\xBB\xEF\xBC\x9F");
  // The first three bytes are the character 从, the next three the opening corner bracket.
  EXPECT_TRUE(table.lookup("zh-CN", "context_menu.remove_from_recent")
                  ->starts_with("\xE4\xBB\x8E\xE3\x80\x8C"));
  EXPECT_NE(table.lookup("zh-CN", "alert.remove_message")->find("\xEF\xBC\x8C"),
            std::string_view::npos);
}

TEST(ProgramTable, CodePointsCoverEveryTextInOrder) {
  const auto code_points = ui_text_code_points();
  ASSERT_TRUE(std::is_sorted(code_points.begin(), code_points.end()));
  // Sorted and without equal neighbours together mean strictly ascending, so no code point is
  // listed twice.
  EXPECT_EQ(std::adjacent_find(code_points.begin(), code_points.end()), code_points.end());
  std::set<char32_t> used;
  for (const auto& row : internal::translation_rows()) {
    // Plain char may be signed, and bytes from 0x80 up would then be negative and pass the `lead <
    // 0x80` test as ASCII.
    const auto* bytes = reinterpret_cast<const unsigned char*>(row.text.data());
    for (std::size_t i = 0; i < row.text.size();) {
      const unsigned char lead = bytes[i];
      // The lead byte alone gives the length of the sequence. This relies on the rows being valid
      // UTF-8, since continuation bytes are not checked.
      const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
      // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for lengths 2, 3 and
      // 4. For 「, bytes E3 80 8C, the lead gives 3, the second byte makes it 0xC0 and the third
      // 0x300C.
      char32_t code_point = length == 1 ? lead : lead & (0x3F >> (length - 1));
      for (std::size_t k = 1; k < length; ++k)
        code_point = (code_point << 6) | (bytes[i + k] & 0x3F);
      used.insert(code_point);
      i += length;
    }
  }
  // Equality checks both directions: no character of a text is missing from the list, and the list
  // has none that no text uses.
  EXPECT_EQ(std::set<char32_t>(code_points.begin(), code_points.end()), used);
  // A few characters known to be in the texts guard the decoding above, whose result is otherwise
  // compared only as a whole.
  for (char32_t expected : {U'「', U'」', U'，', U'。', U'？', U'超', U'%', U'{'}) {
    // The cast is for the failure message, as streams do not print char32_t as a character.
    EXPECT_TRUE(used.contains(expected)) << static_cast<std::uint32_t>(expected);
  }
}

}  // namespace
}  // namespace tolvane::ui::texts
