#pragma once

// `LibraryPage`: the page the library window's page card shows. Plain values; any thread.

#include <cstdint>
#include <string_view>

namespace tolvane::ui::library {

// The first three are the comic grid's sections 0, 1 and 2.
enum class LibraryPage : std::uint8_t {
  kContinueReading = 0,
  kAllComics = 1,
  kFavorites = 2,
  kFileSources = 3,
  kWifiTransfer = 4,
  kReadingStats = 5,
  kBatchUpscale = 6,
  kPasswordLibrary = 7,
  kSettings = 8,
};

// The comic grid's section of a page, 0 to 2; none for the other pages.
enum class ComicSection : std::uint8_t { kContinueReading = 0, kAllComics = 1, kFavorites = 2 };

// The text key of a page's title in its title bar; for the comic pages the section's sidebar
// text, which an open series' name replaces.
[[nodiscard]] std::string_view page_title_key(LibraryPage page);

}  // namespace tolvane::ui::library
