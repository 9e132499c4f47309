#pragma once

// Entry names of ZIP archives. Names that are valid UTF-8 are used as they are, whatever the
// UTF-8 flag says. Others were written in a legacy code page by the tool that made the archive;
// their encoding is guessed by a detector (uchardet, with an own choice between the Latin code
// pages it has no model for) and they are decoded with iconv, malformed sequences becoming
// U+FFFD. One archive's legacy names share one guess: a single short name is too little text
// for any detector.
//
// Pure functions, callable from any thread.

#include <span>
#include <string>
#include <string_view>

namespace tolvane::infrastructure::vfs::internal {

// The iconv name of the legacy encoding that `names` (raw names that are not valid UTF-8) are
// most likely written in. Never UTF-8; names with a byte-order mark do not take part.
[[nodiscard]] std::string detect_legacy_encoding(std::span<const std::string_view> names);

// `raw` decoded from `encoding` into UTF-8. A leading byte-order mark wins over the encoding:
// EF BB BF (at least 3 bytes) means UTF-8, FF FE UTF-16LE and FE FF UTF-16BE (at least 2
// bytes), and the mark is dropped. Malformed sequences become U+FFFD; the result is always
// valid UTF-8.
[[nodiscard]] std::string decode_legacy_name(std::string_view raw, std::string_view encoding);

}  // namespace tolvane::infrastructure::vfs::internal
