/*
 * Keeps the UI locale as an atomic pointer to a record holding the locale's name and the table
 * texts of its fallback forms. A setting or system tag is matched against the table's locales, and
 * the record of the chosen name is then published. Each record is built once under a mutex and
 * kept, so reading the current locale is a single pointer load. Until something is published the
 * pointer is null, which reads as the default locale.
 */
#include "ui/texts/ui_locale.hpp"

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "platform/locale/preferred_ui_language.hpp"
#include "ui/texts/internal/current_locale_record.hpp"
#include "ui/texts/internal/locale_fallback.hpp"
#include "ui/texts/language_tag.hpp"
#include "ui/texts/translation_table.hpp"

namespace tolvane::ui::texts {
namespace {

using internal::LocaleRecord;

constexpr std::string_view kDefaultLocale = "en";

static_assert(std::atomic<const LocaleRecord*>::is_always_lock_free);

// Held until a new record is completely filled, so another caller asking for the same name cannot
// receive it half built.
std::mutex records_mutex;

// Every locale ever made current, by name; never destroyed, so that a reader at exit still
// finds its record.
std::map<std::string, LocaleRecord, std::less<>>& records() {
  static auto* const made = new std::map<std::string, LocaleRecord, std::less<>>();
  return *made;
}

// The returned reference stays good after the lock is released: inserting into a std::map moves no
// existing element, and nothing here erases one.
const LocaleRecord& record_of(std::string_view locale) {
  std::lock_guard lock(records_mutex);
  auto found = records().find(locale);
  if (found != records().end()) return found->second;
  found = records().emplace(locale, LocaleRecord{}).first;
  LocaleRecord& record = found->second;
  record.name = found->first;
  const TranslationTable& table = translation_table();
  // Returning false keeps the walk going, so the texts of every form present in the table are
  // collected in lookup order.
  internal::for_each_fallback_form(locale, [&](std::string_view form) {
    if (auto texts = table.locale(form)) record.fallback.push_back(*texts);
    return false;
  });
  return record;
}

}  // namespace

std::atomic<const LocaleRecord*> internal::current_record{nullptr};

const LocaleRecord& internal::default_locale_record() {
  static const LocaleRecord& record = record_of(kDefaultLocale);
  return record;
}

std::string_view current_locale() noexcept {
  const LocaleRecord* record = internal::current_record.load(std::memory_order_acquire);
  return record == nullptr ? kDefaultLocale : record->name;
}

void set_current_locale(std::string_view locale) {
  // The release pairs with the acquire in `current_locale`: a reader that sees the new pointer
  // also sees the filled record behind it.
  internal::current_record.store(&record_of(locale), std::memory_order_release);
}

void apply_locale(std::string_view requested) {
  const auto locales = translation_table().available_locales();
  std::string_view chosen = kDefaultLocale;
  const std::string_view language = requested.substr(0, requested.find('-'));
  if (std::find(locales.begin(), locales.end(), requested) != locales.end()) {
    chosen = requested;
  } else if (auto prefixed = std::find_if(
                 locales.begin(), locales.end(),
                 [&](std::string_view locale) { return locale.starts_with(language); });
             prefixed != locales.end()) {
    chosen = *prefixed;
  }
  // `chosen` may view the caller's text; `record_of` copies it into a map key before this returns.
  set_current_locale(chosen);
}

std::string normalize_locale_tag(std::optional<std::string_view> tag) {
  if (!tag) return std::string(kDefaultLocale);
  std::optional<LanguageTag> parsed = parse_language_tag(*tag);
  if (!parsed) return std::string(kDefaultLocale);
  if (parsed->region.empty()) return parsed->language;
  return parsed->language + "-" + parsed->region;
}

void apply_system_locale() {
  const std::optional<std::string> language = platform::locale::preferred_ui_language();
  apply_locale(
      normalize_locale_tag(language ? std::optional<std::string_view>(*language) : std::nullopt));
}

void apply_language_setting(std::string_view setting) {
  if (setting.empty() || setting == "system") {
    apply_system_locale();
  } else {
    apply_locale(setting);
  }
}

}  // namespace tolvane::ui::texts
