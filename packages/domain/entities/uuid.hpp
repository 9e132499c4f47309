#pragma once

#include <string>
#include <string_view>

namespace tolvane::domain::entities {

// A random UUID version 4 in its 36-character lower-case hyphenated form, drawn from OpenSSL's
// cryptographically secure generator. Any thread. Throws std::runtime_error only when the random
// source itself fails, which leaves no sound id to hand out.
[[nodiscard]] std::string new_uuid_v4();

// `text` is a UUID in the 36-character hyphenated form, hex digits in either case; no braces,
// prefix or spaces. Pure.
[[nodiscard]] bool is_uuid_text(std::string_view text) noexcept;

}  // namespace tolvane::domain::entities
