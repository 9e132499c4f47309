/*
 * Picks a language from the locale variables and reshapes it into a tag. The messages locale is
 * settled first, because it decides whether LANGUAGE is consulted at all.
 */
#include "platform/locale/preferred_ui_language.hpp"

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace tolvane::platform::locale {
namespace {

// Unset and empty look the same to callers. The view points into the environment, so it must not
// outlive a change to it.
std::string_view env_value(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string_view() : std::string_view(value);
}

// "zh_CN.UTF-8@pinyin" -> "zh_CN".
std::string_view without_codeset_and_modifier(std::string_view locale_name) {
  // Without a "." or "@" the search gives npos, and substr then keeps the whole name.
  return locale_name.substr(0, locale_name.find_first_of(".@"));
}

std::optional<std::string> as_language_tag(std::string_view locale_name) {
  std::string tag(without_codeset_and_modifier(locale_name));
  if (tag.empty()) return std::nullopt;
  std::replace(tag.begin(), tag.end(), '_', '-');
  return tag;
}

}  // namespace

std::optional<std::string> preferred_ui_language() {
  std::string_view messages;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    messages = env_value(name);
    if (!messages.empty()) break;
  }
  const std::string_view base = without_codeset_and_modifier(messages);
  // gettext ignores LANGUAGE under the C locale, and so do we.
  if (base.empty() || base == "C" || base == "POSIX") return std::nullopt;

  std::string_view languages = env_value("LANGUAGE");
  while (!languages.empty()) {
    const std::size_t colon = languages.find(':');
    const std::string_view entry = languages.substr(0, colon);
    // Empty entries are skipped, so ":de_AT:fr" gives "de-AT"; the first non-empty entry decides
    // and later ones are not tried.
    if (!entry.empty()) return as_language_tag(entry);
    if (colon == std::string_view::npos) break;
    languages.remove_prefix(colon + 1);
  }
  // Reached when LANGUAGE is unset or holds nothing but colons.
  return as_language_tag(messages);
}

}  // namespace tolvane::platform::locale
