#pragma once

// The current UI locale and how it is chosen.
//
// The current locale is one process-wide value, "en" until a locale is applied. It is replaced
// atomically: readers on any thread take no lock, never wait and allocate nothing, and always
// see a whole locale name, the old one or the new one. Every name ever made current is kept for
// the rest of the process (there are only the table's locales in practice), so a view of it
// never dangles. Writers may run on any thread; in the program they are start-up and the
// settings page.

#include <optional>
#include <string>
#include <string_view>

namespace tolvane::ui::texts {

// The current UI locale; the view stays valid until the process ends.
[[nodiscard]] std::string_view current_locale() noexcept;

// Makes a copy of `locale` the current UI locale, whatever its text.
void set_current_locale(std::string_view locale);

// Makes current the locale of the program's table that matches `requested`: the same locale;
// else the first locale, in sorted order, that begins with the requested text's language part
// (the text up to its first "-"); else "en". Byte for byte, so "ZH-CN" gives "en".
void apply_locale(std::string_view requested);

// The language subtag, or the language, "-" and the region when the tag has a region, in their
// conventional case ("zh-Hans-CN" gives "zh-CN"); "en" for no tag or one that does not parse.
[[nodiscard]] std::string normalize_locale_tag(std::optional<std::string_view> tag);

// Applies the operating system's preferred UI language, reduced by `normalize_locale_tag`; "en"
// when the system names none.
void apply_system_locale();

// Applies the language setting: "system" or empty follows the operating system, any other value
// is applied as a requested locale.
void apply_language_setting(std::string_view setting);

}  // namespace tolvane::ui::texts
