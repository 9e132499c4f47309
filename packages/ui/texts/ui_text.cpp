/*
 * Turns text keys into displayed strings. Lookups in the current locale walk the table texts
 * gathered in its record, while `translate` walks the fallback forms of whatever locale it is
 * given. A miss ends in the key itself, so callers always have something to draw. Counted texts
 * build their key from a stem and plural form, then take the same path as other texts with
 * placeholders.
 */
#include "ui/texts/ui_text.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "ui/texts/internal/current_locale_record.hpp"
#include "ui/texts/internal/locale_fallback.hpp"
#include "ui/texts/ui_locale.hpp"

namespace tolvane::ui::texts {
namespace {

// Room for the values beyond the text's own length, so most fills allocate once.
constexpr std::size_t kPlaceholderReserve = 128;

// `translate` in the current locale, with the table's locales of its fallback found beforehand.
std::optional<std::string_view> in_current_locale(std::string_view key) {
  const internal::LocaleRecord& record = internal::current_locale_record();
  for (const TranslationTable::LocaleTexts& texts : record.fallback) {
    if (auto text = texts.lookup(key)) return text;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string_view> translate(const TranslationTable& table, std::string_view locale,
                                          std::string_view key) noexcept {
  std::optional<std::string_view> text;
  internal::for_each_fallback_form(locale, [&](std::string_view form) {
    text = table.lookup(form, key);
    // True ends the walk at the first form that has the key; after a miss in every form `text` is
    // still empty.
    return text.has_value();
  });
  return text;
}

std::optional<std::string_view> translate(std::string_view locale, std::string_view key) noexcept {
  return translate(translation_table(), locale, key);
}

UiText ui_text(std::string_view key) {
  if (auto text = in_current_locale(key)) return UiText(*text);
  // One char more than the key for the '\0' that `c_str()` promises, since a string_view need not
  // be followed by one.
  auto copy = std::make_unique_for_overwrite<char[]>(key.size() + 1);
  std::memcpy(copy.get(), key.data(), key.size());
  copy[key.size()] = '\0';
  return UiText(std::move(copy), key.size());
}

std::string ui_text_with(std::string_view key, std::initializer_list<std::string_view> names,
                         std::initializer_list<std::string_view> values) {
  return replace_placeholders(in_current_locale(key).value_or(key), names, values);
}

std::string_view plural_form(std::string_view locale, std::uint64_t count) noexcept {
  const std::string_view language = locale.substr(0, locale.find('-'));
  if (language == "en") return count == 1 ? "one" : "other";
  return "other";
}

std::string ui_text_count(std::string_view stem, std::uint64_t count) {
  std::string key(stem);
  key += '_';
  key += plural_form(current_locale(), count);
  const std::string number = std::to_string(count);
  // `number` is a named local because the list holds only a view of it, which must last through
  // the call. With stem "sources.comic_count" and count 2 in "en", the key is
  // "sources.comic_count_other" and "2" fills "%{count}".
  return ui_text_with(key, {"count"}, {number});
}

std::string replace_placeholders(std::string_view text,
                                 std::initializer_list<std::string_view> names,
                                 std::initializer_list<std::string_view> values) {
  const std::size_t pairs = std::min(names.size(), values.size());
  std::string out;
  out.reserve(text.size() + kPlaceholderReserve);
  // Each round handles one placeholder and drops the text through its "}", so inserted values are
  // never rescanned. A name runs to the first "}": in "%{a%{b}" it is "a%{b", which is copied
  // whole unless that name is given.
  while (!text.empty()) {
    const std::size_t start = text.find("%{");
    const std::size_t end = start == std::string_view::npos ? start : text.find('}', start + 2);
    // Covers both a missing "%{" and a missing "}"; the remaining text is appended after the loop.
    if (end == std::string_view::npos) break;
    out += text.substr(0, start);
    const std::string_view name = text.substr(start + 2, end - start - 2);
    const auto* found = std::find(names.begin(), names.begin() + pairs, name);
    if (found != names.begin() + pairs) {
      out += values.begin()[found - names.begin()];
    } else {
      out += text.substr(start, end + 1 - start);
    }
    text.remove_prefix(end + 1);
  }
  out += text;
  return out;
}

}  // namespace tolvane::ui::texts
