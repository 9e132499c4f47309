#pragma once

// The forms of a language tag that a lookup tries, in order: the tag itself, then the tag cut
// before its last "-" with any trailing "-x" removed, again and again until no "-" is left
// ("zh-CN-x-priv", "zh-CN"; "zh-Hant-TW", "zh-Hant", "zh"). No other locale is ever tried.

#include <cstddef>
#include <string_view>

namespace tolvane::ui::texts::internal {

// Calls `visit` with each form in order until it returns true; true when one did.
template <typename Visit>
bool for_each_fallback_form(std::string_view locale, Visit&& visit) {
  if (visit(locale)) return true;
  std::string_view current = locale;
  while (true) {
    const std::size_t dash = current.rfind('-');
    if (dash == std::string_view::npos) return false;
    std::string_view cut = current.substr(0, dash);
    while (cut.ends_with("-x")) cut.remove_suffix(2);
    if (visit(cut)) return true;
    current = cut;
  }
}

}  // namespace tolvane::ui::texts::internal
