#pragma once

#include <string>

namespace tolvane::domain::entities {

// A random UUID version 4 in its 36-character lower-case hyphenated form, drawn from OpenSSL's
// cryptographically secure generator. Any thread. Throws std::runtime_error only when the random
// source itself fails, which leaves no sound id to hand out.
[[nodiscard]] std::string new_uuid_v4();

}  // namespace tolvane::domain::entities
