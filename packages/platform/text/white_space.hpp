#pragma once

// Unicode white space (the characters with the White_Space property), for trimming names that
// users type or that come from file names.

#include <string_view>

namespace tolvane::platform::text {

// Whether `code_point` has the Unicode White_Space property: tab to carriage return, space,
// U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
[[nodiscard]] bool is_white_space(char32_t code_point) noexcept;

// `text` without the white space at either end, borrowed from `text`. Ill-formed UTF-8 counts
// as U+FFFD, which is not white space, so it stays. Pure.
[[nodiscard]] std::string_view trim_white_space(std::string_view text) noexcept;

}  // namespace tolvane::platform::text
