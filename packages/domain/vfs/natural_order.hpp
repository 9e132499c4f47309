#pragma once

// The order in which pages, folder entries and chapters are shown: runs of ASCII digits compare
// by value (2 before 10), white space is ignored, everything else compares by code point. Chapter
// names also read runs of Chinese numerals by value (第二话 before 第十话).
//
// `natural_compare` is a strict weak ordering: it orders the token sequences of its texts
// (maximal digit runs and single characters, white space dropped) lexicographically, so any
// `std::stable_sort` over it is well defined. Texts are read as UTF-8 in place; an ill-formed
// sequence reads as one U+FFFD. Every sort here is stable: items that compare equal keep their
// listing order. All functions are pure and callable from any thread.

#include <compare>
#include <string>
#include <string_view>
#include <vector>

#include "domain/vfs/vfs_uri.hpp"

namespace tolvane::domain::vfs {

// The natural order of two texts. Allocates nothing and never fails.
[[nodiscard]] std::strong_ordering natural_compare(std::string_view a, std::string_view b) noexcept;

// Key by whole text: `natural_compare(a, b) < 0`.
[[nodiscard]] bool natural_less(std::string_view a, std::string_view b) noexcept;
// Key by file name: the texts of `VfsUri::file_name`, the empty text for a URI without one.
[[nodiscard]] bool natural_less_by_file_name(const VfsUri& a, const VfsUri& b) noexcept;

// Stable sorts by the two keys.
void sort_by_text(std::vector<std::string>& texts);
void sort_by_file_name(std::vector<VfsUri>& uris);

// `text` with each maximal run of Chinese numerals (the thirty characters 零 一 二 三 四 五 六 七
// 八 九, 壹 贰 叁 肆 伍 陆 柒 捌 玖, 十 百 千, 拾 佰 仟, 万 亿 萬 億; not 〇, 两 or 兆) that reads
// as a well-formed numeral of the ten-thousand system replaced by its value in decimal digits. A
// run that is no such numeral (一二, 亿亿, a lone 千, 百, 万 or 亿, a skipped place without 零)
// stays as it is.
[[nodiscard]] std::string normalize_chinese_numerals(std::string_view text);

// Reorders chapter names into chapter order: stable, by `natural_compare` of the names with
// their Chinese numerals normalised (the names themselves are kept as they were).
void sort_chapters(std::vector<std::string>& names);

}  // namespace tolvane::domain::vfs
