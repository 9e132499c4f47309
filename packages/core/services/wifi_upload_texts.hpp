#pragma once

// The texts a phone reads from the Wi-Fi transfer: the upload page's and the upload replies', in
// English and in Simplified Chinese, chosen per request by the phone's Accept-Language. The
// program's UI text table lives in the UI layer; the server answers off it, so it keeps this
// small table of its own, row for row in both languages.
//
// Any thread; constant data.

#include <string>
#include <string_view>

namespace tolvane::core::services {

enum class PhoneLanguage { kEnglish, kChinese };

// The texts of one language. Those with "{name}" have the value put in by the code that uses
// them (the page's script, or the server).
struct PhoneTexts {
  // The page's "lang" attribute.
  std::string_view language_tag;
  // The page.
  std::string_view title;
  std::string_view subtitle;
  std::string_view choose_hint;
  std::string_view formats_hint;
  // The page's script: each file's line and the status line.
  std::string_view waiting;
  std::string_view uploading_percent;  // {percent}
  std::string_view uploaded;
  std::string_view unreadable_reply;  // {status}
  std::string_view upload_failed;
  std::string_view network_failed;
  std::string_view cancelled;
  std::string_view uploading;
  std::string_view all_uploaded;   // {total}
  std::string_view some_uploaded;  // {done} of {total}
  // The upload replies. Those ending in ": " are followed by the cause.
  std::string_view upload_successful;
  std::string_view invalid_content_type;
  std::string_view no_boundary;
  std::string_view no_file;
  std::string_view part_headers_too_long;
  std::string_view unsupported_format;
  std::string_view folder_failed;
  std::string_view save_failed;
  std::string_view read_failed;
  std::string_view too_large;  // {limit}
};

// The language a request's Accept-Language asks for: the language ranges with their weights
// ("zh-CN,zh;q=0.9,en;q=0.8"), the first of the highest weight that is Chinese ("zh", any region
// or script) or English ("en") wins; a weight of 0 refuses. English when neither is asked for,
// or without the header.
[[nodiscard]] PhoneLanguage phone_language(std::string_view accept_language) noexcept;

[[nodiscard]] const PhoneTexts& phone_texts(PhoneLanguage language) noexcept;

// The names of the texts the page's script uses and their texts, as a JSON object.
[[nodiscard]] std::string phone_script_texts_json(const PhoneTexts& texts);

// `text` with "{name}" replaced by `value`, once each.
[[nodiscard]] std::string fill_phone_text(std::string_view text, std::string_view name,
                                          std::string_view value);

}  // namespace tolvane::core::services
