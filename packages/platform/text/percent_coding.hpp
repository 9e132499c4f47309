#pragma once

// Percent-coding of the credentials in remote locations (smb://user:password@host/...): users
// write a password holding "@", ":" or "/" as %40, %3A, %2F so that the location still parses.
// The same coding carries names into the URLs of network client libraries.

#include <string>
#include <string_view>

namespace tolvane::platform::text {

// `text` with every "%" followed by two hexadecimal digits (either case) replaced by that byte;
// any other "%" stays as it is. The decoded bytes pass through `to_utf8_lossy`, so the result is
// valid UTF-8 whatever was encoded.
[[nodiscard]] std::string percent_decode_lossy(std::string_view text);

// `text` with every byte but the ASCII letters and digits written as "%" and two upper-case
// hexadecimal digits. `percent_decode_lossy` gives back any valid UTF-8 text unchanged.
[[nodiscard]] std::string percent_encode_all_but_alnum(std::string_view text);

}  // namespace tolvane::platform::text
