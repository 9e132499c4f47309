#include "ui/texts/ui_locale.hpp"

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <set>

#include "platform/locale/preferred_ui_language.hpp"
#include "ui/texts/language_tag.hpp"
#include "ui/texts/translation_table.hpp"

namespace tolvane::ui::texts {
namespace {

constexpr std::string_view kDefaultLocale = "en";

// Null until a locale is set, then a name interned in `interned_locales`. A plain pointer
// because libstdc++ 12's atomic shared_ptr takes a lock on every load.
std::atomic<const std::string*> current{nullptr};
static_assert(std::atomic<const std::string*>::is_always_lock_free);

std::mutex interned_mutex;

// Never destroyed, so that a reader at exit still finds its name.
std::set<std::string, std::less<>>& interned_locales() {
  static auto* const names = new std::set<std::string, std::less<>>();
  return *names;
}

}  // namespace

std::string_view current_locale() noexcept {
  const std::string* locale = current.load(std::memory_order_acquire);
  return locale == nullptr ? kDefaultLocale : std::string_view(*locale);
}

void set_current_locale(std::string_view locale) {
  std::lock_guard lock(interned_mutex);
  auto& names = interned_locales();
  auto found = names.find(locale);
  if (found == names.end()) found = names.emplace(locale).first;
  current.store(&*found, std::memory_order_release);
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
