#pragma once

// The current UI locale as `ui_text` reads it: its name, and where a lookup in it goes in the
// program's table, found once when the locale is made current. Inline, as `ui_text` runs hundreds
// of times a frame.

#include <atomic>
#include <string_view>
#include <vector>

#include "ui/texts/translation_table.hpp"

namespace tolvane::ui::texts::internal {

struct LocaleRecord {
  std::string_view name;
  // The locales of the program's table that a lookup tries, in the order of the fallback.
  std::vector<TranslationTable::LocaleTexts> fallback;
};

// Null until a locale is set, then a record that lives until the process ends. A plain pointer
// because libstdc++ 12's atomic shared_ptr takes a lock on every load.
extern std::atomic<const LocaleRecord*> current_record;

// The record of "en", made at the first call (which builds the table).
[[nodiscard]] const LocaleRecord& default_locale_record();

// The record of the current locale. Any thread; no lock, no allocation after the first call.
[[nodiscard]] inline const LocaleRecord& current_locale_record() {
  const LocaleRecord* record = current_record.load(std::memory_order_acquire);
  return record != nullptr ? *record : default_locale_record();
}

}  // namespace tolvane::ui::texts::internal
