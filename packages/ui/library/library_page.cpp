/*
 * Maps each library page to the text key of its title, which the grid's title bar also uses by
 * casting its section to a page.
 */
#include "ui/library/library_page.hpp"

namespace tolvane::ui::library {

std::string_view page_title_key(LibraryPage page) {
  switch (page) {
    case LibraryPage::kContinueReading:
      return "sidebar.item.continue_reading";
    case LibraryPage::kAllComics:
      return "sidebar.item.all_comics";
    case LibraryPage::kFavorites:
      return "sidebar.item.favorites";
    case LibraryPage::kFileSources:
      return "sidebar.item.file_sources";
    case LibraryPage::kWifiTransfer:
      return "sidebar.item.wifi_transfer";
    case LibraryPage::kReadingStats:
      return "reading_stats.title";
    case LibraryPage::kBatchUpscale:
      return "sidebar.item.batch_upscale";
    case LibraryPage::kPasswordLibrary:
      return "password_library.title";
    case LibraryPage::kSettings:
      return "sidebar.item.settings";
  }
  // The switch names each page and has no default, so this serves a value outside the enumeration
  // and falls back to the first page.
  return "sidebar.item.continue_reading";
}

}  // namespace tolvane::ui::library
