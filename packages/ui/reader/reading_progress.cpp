/*
 * Stores a reading position by loading the comic's row, changing it in memory and handing it back
 * to the repository; without a row nothing is written.
 */
#include "ui/reader/reading_progress.hpp"

#include "domain/entities/utc_time.hpp"
#include "ui/navigation/navigation.hpp"

namespace tolvane::ui::reader {

persistence::Result<domain::entities::Comic> save_reading_progress(
    const persistence::repositories::ComicRepository& comics, const std::string& comic_id,
    std::uint32_t page, std::uint32_t chapter, std::uint32_t chapters, std::uint32_t pages) {
  std::optional<domain::entities::Comic> comic = comics.get_by_id(comic_id);
  if (!comic) return std::unexpected("Comic not found");
  comic->current_page = page;
  comic->current_chapter = chapter;
  comic->read_progress = navigation::read_progress(page, chapter, chapters, pages);
  // The trip through Unix seconds drops the fraction of a second.
  comic->last_read_time = domain::entities::from_unix_seconds(
      domain::entities::to_unix_seconds(domain::entities::utc_now()));
  if (auto written = comics.update_reading_progress(*comic); !written) {
    return std::unexpected(std::move(written.error()));
  }
  // Moved out, as the local row is not needed again.
  return std::move(*comic);
}

}  // namespace tolvane::ui::reader
