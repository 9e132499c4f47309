#pragma once

// Storing where a comic was left: its page, chapter and progress. Blocking; any thread (the
// reader runs it from a task, and on the UI thread when it closes).

#include <cstdint>
#include <string>

#include "domain/entities/comic.hpp"
#include "persistence/repositories/comic_repository.hpp"
#include "persistence/result.hpp"

namespace tolvane::ui::reader {

// Reads the comic's row, sets its page `page`, chapter position `chapter`, progress (from
// `chapters` and `pages`, navigation::read_progress) and last read time (now), and writes only
// those columns. The updated row; "Comic not found" without a row, else the repository's error.
[[nodiscard]] persistence::Result<domain::entities::Comic> save_reading_progress(
    const persistence::repositories::ComicRepository& comics, const std::string& comic_id,
    std::uint32_t page, std::uint32_t chapter, std::uint32_t chapters, std::uint32_t pages);

}  // namespace tolvane::ui::reader
