#pragma once

// The text form of the settings file, behind `Settings::load` and `Settings::save`.

#include <expected>
#include <string>
#include <string_view>

#include "persistence/settings/settings.hpp"

namespace tolvane::persistence::settings {

// Parses one settings document from `text`, which the caller has checked to be UTF-8.
//
// The text must be strict JSON (RFC 8259) holding one object or array, followed by whitespace
// only. Keys match exactly; unknown keys are checked for well-formedness and dropped; a field
// given twice, a missing required field, null in place of a value, a number with a fraction or
// exponent for the tile size and an unknown enumeration variant are errors. The root and each
// section may also be given as an array of the values in field order. Nesting deeper than
// `kMaxJsonDepth` is refused.
//
// Errors are messages such as "missing field `theme` at line 24 column 3", the line and column
// (both from 1, the column counted in characters) of the place where the problem was found.
[[nodiscard]] std::expected<Settings, std::string> parse_settings_json(std::string_view text);

// The complete file text for `settings`: two-space indents, line feeds, every key in field
// order, no line feed after the final "}". Fails only for a text that is not UTF-8 or an
// enumeration value outside its variants, naming the field ("reader.background_color").
[[nodiscard]] std::expected<std::string, std::string> format_settings_json(
    const Settings& settings);

// How deep arrays and objects may nest, counting the root as 1.
inline constexpr int kMaxJsonDepth = 128;

}  // namespace tolvane::persistence::settings
