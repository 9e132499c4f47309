#pragma once

// The rows of the program's translation table, generated at build time from ui_texts.tsv by
// scripts/ui-texts, which has already checked them: both locales hold the same keys, every text
// is non-empty, and each pair of locale and key comes once. Static data, any thread.

#include <span>
#include <string_view>

namespace tolvane::ui::texts::internal {

struct TranslationRow {
  std::string_view locale;
  std::string_view key;
  std::string_view text;
};

// Every row of "en", then every row of "zh-CN", each locale in ascending byte order of its keys.
[[nodiscard]] std::span<const TranslationRow> translation_rows() noexcept;

}  // namespace tolvane::ui::texts::internal
