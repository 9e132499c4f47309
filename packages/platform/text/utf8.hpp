#pragma once

// UTF-8 validation and lossy conversion. Bytes that come from outside the program (file names,
// archive names, server listings) pass through `to_utf8_lossy` before they become text that can
// reach the database, JSON files or the log, all of which require valid UTF-8. Also the code
// point form of a text, for code that works in characters.

#include <cstddef>
#include <string>
#include <string_view>

namespace tolvane::platform::text {

// The replacement character U+FFFD in UTF-8.
inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// True when `bytes` is well-formed UTF-8: no overlong forms, no surrogates, nothing above
// U+10FFFF, no truncated sequences.
[[nodiscard]] bool is_valid_utf8(std::string_view bytes) noexcept;

// One character decoded at `pos` (below `bytes.size()`): its code point and how many bytes it
// took. An ill-formed sequence decodes as U+FFFD over its maximal invalid subpart, as in
// `to_utf8_lossy`, so a walk with this function sees the characters of the lossy text. Reads
// nothing outside `bytes` and allocates nothing.
struct DecodedCharacter {
  char32_t code_point;
  std::size_t length;
};
[[nodiscard]] DecodedCharacter decode_character(std::string_view bytes, std::size_t pos) noexcept;

// `bytes` with every ill-formed sequence replaced by one U+FFFD per maximal invalid subpart
// (the Unicode "best practice" that browsers also follow). Valid input comes back unchanged.
[[nodiscard]] std::string to_utf8_lossy(std::string_view bytes);

// The code points of `bytes`, ill-formed sequences read as in `decode_character`.
[[nodiscard]] std::u32string to_utf32(std::string_view bytes);

// The UTF-8 form of one code point (at most U+10FFFF), appended to `out`.
void append_utf8(std::string& out, char32_t code_point);
[[nodiscard]] std::string to_utf8(std::u32string_view code_points);

}  // namespace tolvane::platform::text
