#pragma once

// The user's preferred language for the user interface, from the POSIX locale environment.
//
// The messages locale is the first non-empty of LC_ALL, LC_MESSAGES and LANG. When it is the C
// or POSIX locale, or none is set, there is no preferred language; otherwise the first entry of
// LANGUAGE (a colon-separated list of gettext locale names) wins over it when that is set. A
// locale name "language_TERRITORY.codeset@modifier" comes back as the language tag
// "language-TERRITORY": "zh_CN.UTF-8@pinyin" gives "zh-CN". The tag is not checked further.
//
// Reads the environment: any thread, as long as no thread changes the environment meanwhile.

#include <optional>
#include <string>

namespace tolvane::platform::locale {

[[nodiscard]] std::optional<std::string> preferred_ui_language();

}  // namespace tolvane::platform::locale
