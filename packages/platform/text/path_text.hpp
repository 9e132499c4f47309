#pragma once

// Local paths as texts. The system's file names are bytes, while everything that stores, logs or
// shows a path needs valid UTF-8. A path becomes text with each byte that is not part of valid
// UTF-8 written as the code point U+10FE00 plus that byte (U+10FE80 to U+10FEFF, in a private
// use plane that names do not use); the bytes of a name that holds such a code point itself are
// written the same way, so that the text always gives back the bytes it was made from. A path
// that is valid UTF-8 without them, which is nearly every path, is its own text. The escaped
// bytes reach the screen only as U+FFFD (`shown_path_text`).
//
// All functions are pure and thread-safe.

#include <filesystem>
#include <string>
#include <string_view>

namespace tolvane::platform::text {

// The text of the path whose bytes are `bytes`.
[[nodiscard]] std::string path_text(std::string_view bytes);
[[nodiscard]] std::string path_text(const std::filesystem::path& path);

// The bytes `text` was made from by `path_text`. Bytes that are not valid UTF-8 (a path given
// as the system's bytes) are kept as they are, so a path passes unchanged.
[[nodiscard]] std::string path_bytes(std::string_view text);
[[nodiscard]] std::filesystem::path system_path(std::string_view text);

// `text` as a person reads it: the bytes it stands for with each ill-formed sequence as U+FFFD,
// as `to_utf8_lossy` shows them (and as earlier versions stored such names).
[[nodiscard]] std::string shown_path_text(std::string_view text);

}  // namespace tolvane::platform::text
