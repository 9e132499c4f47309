#pragma once

// Looking texts up: `translate` in a given locale, `ui_text` and `ui_text_with` in the current
// UI locale (ui_locale.hpp), which every screen calls each time it draws a text, so a change of
// language shows from the next frame on.
//
// The lookup falls back only to ever shorter forms of the same language tag, never to another
// language: a key missing in the current locale is shown as the key itself. Any thread; nothing
// here locks, and a found text is a view into the table, so a hit allocates nothing.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ui/texts/translation_table.hpp"

namespace tolvane::ui::texts {

// The text of `key` in `locale`, else in each shorter form of the tag: the tag cut before its
// last "-", with any trailing "-x" removed, again and again ("zh-CN-x-priv" then "zh-CN";
// "zh-Hant-TW" then "zh-Hant" then "zh"). Nothing when no form has the key.
[[nodiscard]] std::optional<std::string_view> translate(const TranslationTable& table,
                                                        std::string_view locale,
                                                        std::string_view key) noexcept;

// The same in the program's table.
[[nodiscard]] std::optional<std::string_view> translate(std::string_view locale,
                                                        std::string_view key) noexcept;

// The text shown for a key: a view into the table when found, else its own copy of the key (a
// key composed at run time may not outlive the call). `c_str()` is '\0'-terminated in both cases.
// Short-lived: take it, draw it, drop it.
class UiText {
 public:
  [[nodiscard]] std::string_view view() const noexcept { return {data_, size_}; }
  [[nodiscard]] const char* c_str() const noexcept { return data_; }
  [[nodiscard]] bool is_found() const noexcept { return copied_key_ == nullptr; }
  operator std::string_view() const noexcept { return view(); }

  friend bool operator==(const UiText& text, std::string_view other) noexcept {
    return text.view() == other;
  }

 private:
  friend UiText ui_text(std::string_view key);
  // `text` lies in a table, followed by its '\0'.
  explicit UiText(std::string_view text) noexcept : data_(text.data()), size_(text.size()) {}
  // Copies `key` and its '\0'.
  explicit UiText(std::unique_ptr<char[]> copied_key, std::size_t size) noexcept
      : data_(copied_key.get()), size_(size), copied_key_(std::move(copied_key)) {}

  // Small, as screens make hundreds a frame: a view, and the copy of a missing key when there is
  // one.
  const char* data_;
  std::size_t size_;
  std::unique_ptr<char[]> copied_key_;
};

// The text of `key` in the current UI locale, or the key itself.
[[nodiscard]] UiText ui_text(std::string_view key);

// `ui_text` with its placeholders filled by `replace_placeholders`; on a miss the key is shown.
[[nodiscard]] std::string ui_text_with(std::string_view key,
                                       std::initializer_list<std::string_view> names,
                                       std::initializer_list<std::string_view> values);

// The plural form a count takes in `locale`'s language, as the table's counted keys end ("_one",
// "_other"): "one"
// for exactly 1 in English, "other" for any other count; Chinese has "other" only.
[[nodiscard]] std::string_view plural_form(std::string_view locale, std::uint64_t count) noexcept;

// The counted text of `stem` ("sources.comic_count": "1 comic", "2 comics") in the current UI
// locale: the key `stem` + "_" + the count's plural form, its "%{count}" filled. On a miss the
// key is shown.
[[nodiscard]] std::string ui_text_count(std::string_view stem, std::uint64_t count);

// `text` with each placeholder "%{name}" whose name is among the first n names replaced by the
// value at the same position, n being the shorter list's length; when a name is given twice the
// first pair wins. Other placeholders and all other text are copied unchanged, and values are
// inserted as they are, never scanned for placeholders themselves. A "%" not followed by "{",
// and a "%{" with no "}" after it, are plain text.
[[nodiscard]] std::string replace_placeholders(std::string_view text,
                                               std::initializer_list<std::string_view> names,
                                               std::initializer_list<std::string_view> values);

}  // namespace tolvane::ui::texts
