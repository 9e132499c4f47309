#pragma once

// The statements the library's views read comics through (the grids of All Comics, a source,
// Favorites and Continue Reading, and a scan's stored rows), shared with the tests of their
// query plans: each is answered through an index, never by a scan and sort of every row.

#include <string_view>

namespace tolvane::persistence::repositories {

// Whole rows always name the columns in this order; comic_from_row reads them by position.
#define TOLVANE_COMIC_COLUMNS                                                      \
  "id, source_id, relative_path, name, cover_path, thumbnail_path, current_page, " \
  "current_chapter, read_progress, last_read_time, added_time, is_favorite, password_id"

inline constexpr std::string_view kSelectAll =
    "SELECT " TOLVANE_COMIC_COLUMNS " FROM comics ORDER BY name COLLATE BINARY";
inline constexpr std::string_view kSelectBySource =
    "SELECT " TOLVANE_COMIC_COLUMNS
    " FROM comics WHERE source_id = ?1 ORDER BY name COLLATE BINARY";
inline constexpr std::string_view kSelectFavorites =
    "SELECT " TOLVANE_COMIC_COLUMNS
    " FROM comics WHERE is_favorite = 1 ORDER BY name COLLATE BINARY";
inline constexpr std::string_view kSelectRecent =
    "SELECT " TOLVANE_COMIC_COLUMNS
    " FROM comics WHERE last_read_time IS NOT NULL ORDER BY last_read_time DESC LIMIT ?1";
inline constexpr std::string_view kSelectThumbnailRefs =
    "SELECT id, relative_path, thumbnail_path FROM comics WHERE source_id = ?1";

}  // namespace tolvane::persistence::repositories
