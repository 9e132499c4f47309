#pragma once

// Page numbers in the member names of documents, 1-based decimal numbers: "3" or "+3", as the
// PDF, MOBI and EPUB providers read them.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tolvane::infrastructure::vfs {

// The whole name read as an optional "+" and one or more ASCII digits that fit 64 bits: "3",
// "03" and "+3" give 3; "", "+", "-3", "3.jpg" and "2^64" give none.
[[nodiscard]] std::optional<std::uint64_t> parse_whole_page_number(std::string_view name);

// The page number of an entry name: the whole name, or the part before its last ".", read as
// `parse_whole_page_number` does. "3", "3.jpg", "03.png" and "+3.jpg" give 3; "cover.jpg",
// "3.jpg.bak", ".jpg", "-3" and "+" give none.
[[nodiscard]] std::optional<std::uint64_t> parse_page_number(std::string_view name);

}  // namespace tolvane::infrastructure::vfs
