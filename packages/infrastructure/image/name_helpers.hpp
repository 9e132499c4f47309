#pragma once

// Small helpers for the names of pages and archive entries, shared by the VFS, the scanner and
// the reading services. Pure; callable from any thread.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tolvane::infrastructure::image {

// The prefix under which a folder's members are named inside an archive: empty for "" and "/",
// the path itself when it already ends in '/', otherwise the path followed by '/'. A doubled
// '/' stays as it is.
[[nodiscard]] std::string dir_prefix(std::string_view path);

// True when a non-empty component of `path`, split at '/', begins with '.' (".." included) or
// is exactly "__MACOSX" (case-sensitive): entries that a scan passes over.
[[nodiscard]] bool is_hidden_path(std::string_view path);

// The extension that a file's first bytes show: "bmp", "gif", "webp", "png" or "jpg"; none for
// anything else and for fewer than 8 bytes. Used to name images that carry no name of their own.
[[nodiscard]] std::optional<std::string_view> sniff_image_extension(
    std::span<const std::uint8_t> head);

}  // namespace tolvane::infrastructure::image
