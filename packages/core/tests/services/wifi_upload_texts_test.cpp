/*
 * Tests the English and Chinese phone texts. One table of member pointers lets the first test walk
 * both languages field by field, with a character scan and a placeholder scan judging each pair.
 * The other tests cover the JSON written for a script element and the filling of a placeholder.
 * They share nothing but that constant table, so their order does not matter.
 */
#include "core/services/wifi_upload_texts.hpp"

#include <regex>
#include <set>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tolvane::core::services {
namespace {

// One index reads the same field of either language. A text missing from this list goes unchecked
// by the loop, so a new one must be added here; language_tag stays out because "zh-CN" holds no
// CJK character.
constexpr std::string_view PhoneTexts::*kFields[] = {
    &PhoneTexts::title,           &PhoneTexts::subtitle,
    &PhoneTexts::choose_hint,     &PhoneTexts::formats_hint,
    &PhoneTexts::waiting,         &PhoneTexts::uploading_percent,
    &PhoneTexts::uploaded,        &PhoneTexts::unreadable_reply,
    &PhoneTexts::upload_failed,   &PhoneTexts::network_failed,
    &PhoneTexts::cancelled,       &PhoneTexts::uploading,
    &PhoneTexts::all_uploaded,    &PhoneTexts::some_uploaded,
    &PhoneTexts::upload_successful, &PhoneTexts::invalid_content_type,
    &PhoneTexts::no_boundary,     &PhoneTexts::no_file,
    &PhoneTexts::part_headers_too_long, &PhoneTexts::unsupported_format,
    &PhoneTexts::folder_failed,   &PhoneTexts::save_failed,
    &PhoneTexts::read_failed,     &PhoneTexts::too_large,
};

// Whether the UTF-8 text holds a CJK character (CJK punctuation, kana, Han, full-width forms).
bool holds_cjk(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // The mask drops the length bits of the lead byte, and each following byte adds six bits. For
    // 已 (E5 B7 B2) the length is 3, E5 leaves 5, B7 makes it 0x177 and B2 makes it 0x5DF2, inside
    // the second range.
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    // The second bound keeps a sequence cut off at the end from reading past the text.
    for (std::size_t i = 1; i < length && at + i < text.size(); ++i) {
      c = (c << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
    }
    if ((c >= 0x2E80 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x9FFF) ||
        (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF00 && c <= 0xFFEF)) {
      return true;
    }
    at += length;
  }
  return false;
}

// Returns the names without braces. A set ignores order and repeats, so a translation may move its
// placeholders about.
std::set<std::string> placeholders(std::string_view text) {
  std::set<std::string> names;
  // The regex iterator walks std::string iterators, so the copy has to outlive the loop.
  const std::string copy(text);
  const std::regex placeholder(R"(\{([a-z]+)\})");
  for (auto it = std::sregex_iterator(copy.begin(), copy.end(), placeholder);
       it != std::sregex_iterator(); ++it) {
    names.insert((*it)[1].str());
  }
  return names;
}

TEST(PhoneTexts, EachLanguageIsOneLanguageWithTheSamePlaceholders) {
  const PhoneTexts& english = phone_texts(PhoneLanguage::kEnglish);
  const PhoneTexts& chinese = phone_texts(PhoneLanguage::kChinese);
  EXPECT_EQ(english.language_tag, "en");
  EXPECT_EQ(chinese.language_tag, "zh-CN");
  // The names and formats a Chinese text keeps in Latin letters.
  const std::set<std::string> names = {"Tolvane", "WiFi", "HTTP", "ZIP", "CBZ", "PDF", "EPUB",
                                       "MOBI"};
  const std::regex latin_word("[A-Za-z][A-Za-z0-9]*");
  for (std::size_t i = 0; i < std::size(kFields); ++i) {
    SCOPED_TRACE(i);
    const std::string_view en = english.*kFields[i];
    const std::string_view zh = chinese.*kFields[i];
    EXPECT_FALSE(en.empty());
    EXPECT_FALSE(zh.empty());
    EXPECT_FALSE(holds_cjk(en)) << en;
    EXPECT_TRUE(holds_cjk(zh)) << zh;
    const std::string words(zh);
    const std::set<std::string> filled = placeholders(zh);
    for (auto it = std::sregex_iterator(words.begin(), words.end(), latin_word);
         it != std::sregex_iterator(); ++it) {
      const std::string word = it->str();
      // Placeholder names are Latin words too: "{done}" yields "done", which must not count as
      // English.
      if (filled.contains(word)) continue;
      EXPECT_TRUE(names.contains(word)) << "English in the Chinese text: " << zh;
    }
    EXPECT_EQ(placeholders(en), filled) << en << " / " << zh;
  }
}

TEST(PhoneTexts, TheScriptsTextsAreJsonThatCannotEndItsScriptElement) {
  PhoneTexts texts = phone_texts(PhoneLanguage::kEnglish);
  // This value would close the surrounding script element if written as it stands. The output must
  // hold no "</", yet parse back to the same text.
  texts.waiting = "</script><b>";
  const std::string json = phone_script_texts_json(texts);
  EXPECT_EQ(json.find("</"), std::string::npos) << json;
  EXPECT_EQ(nlohmann::json::parse(json)["waiting"], "</script><b>");
  EXPECT_EQ(nlohmann::json::parse(phone_script_texts_json(phone_texts(PhoneLanguage::kChinese)))
                ["someUploaded"],
            "已上传 {done} 个，共 {total} 个");
}

TEST(PhoneTexts, FillingPutsTheValueAtItsPlaceOnce) {
  // Only the named placeholder is replaced; {total} stays for a later call.
  EXPECT_EQ(fill_phone_text("{done} of {total} uploaded", "done", "2"), "2 of {total} uploaded");
  EXPECT_EQ(fill_phone_text("no place", "done", "2"), "no place");
}

}  // namespace
}  // namespace tolvane::core::services
