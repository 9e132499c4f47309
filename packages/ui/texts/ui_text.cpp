#include "ui/texts/ui_text.hpp"

#include <algorithm>
#include <cstddef>

#include "ui/texts/ui_locale.hpp"

namespace tolvane::ui::texts {
namespace {

// Room for the values beyond the text's own length, so most fills allocate once.
constexpr std::size_t kPlaceholderReserve = 128;

}  // namespace

std::optional<std::string_view> translate(const TranslationTable& table, std::string_view locale,
                                          std::string_view key) noexcept {
  if (auto text = table.lookup(locale, key)) return text;
  std::string_view current = locale;
  while (true) {
    const std::size_t dash = current.rfind('-');
    if (dash == std::string_view::npos) return std::nullopt;
    std::string_view cut = current.substr(0, dash);
    while (cut.ends_with("-x")) cut.remove_suffix(2);
    if (auto text = table.lookup(cut, key)) return text;
    current = cut;
  }
}

std::optional<std::string_view> translate(std::string_view locale, std::string_view key) noexcept {
  return translate(translation_table(), locale, key);
}

UiText ui_text(std::string_view key) {
  if (auto text = translate(current_locale(), key)) return UiText(*text);
  return UiText(std::string(key));
}

std::string ui_text_with(std::string_view key, std::initializer_list<std::string_view> names,
                         std::initializer_list<std::string_view> values) {
  return replace_placeholders(translate(current_locale(), key).value_or(key), names, values);
}

std::string replace_placeholders(std::string_view text,
                                 std::initializer_list<std::string_view> names,
                                 std::initializer_list<std::string_view> values) {
  const std::size_t pairs = std::min(names.size(), values.size());
  std::string out;
  out.reserve(text.size() + kPlaceholderReserve);
  while (!text.empty()) {
    const std::size_t start = text.find("%{");
    const std::size_t end = start == std::string_view::npos ? start : text.find('}', start + 2);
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
