#pragma once

// Small helpers for the names of pages and archive entries, shared by the VFS, the scanner and
// the reading services. Pure; callable from any thread.

#include <string>
#include <string_view>

namespace tolvane::infrastructure::image {

// The prefix under which a folder's members are named inside an archive: empty for "" and "/",
// the path itself when it already ends in '/', otherwise the path followed by '/'. A doubled
// '/' stays as it is.
[[nodiscard]] std::string dir_prefix(std::string_view path);

}  // namespace tolvane::infrastructure::image
