#pragma once

// Sorting the library's loose comics into series by their names: a comic whose series key (its
// name without volume and chapter marks) equals a stored series name joins that series; the
// other loose comics are grouped by the similarity of their keys, and each group of two or more
// becomes a new series named after the common beginning of its keys. A comic already in a
// series is never moved; no series is renamed or deleted. A stored decision (name, comic) keeps
// that comic out of any series of that name; a decision without a comic matches no comic.
//
// Pure text functions, callable from any thread. The runs block on repository calls (each takes
// the database lock for its own duration) and are meant for the blocking pool; they keep no
// state between calls and write one row at a time, without a surrounding transaction.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "domain/entities/comic.hpp"
#include "domain/entities/series.hpp"
#include "persistence/repositories/comic_repository.hpp"
#include "persistence/repositories/series_repository.hpp"
#include "persistence/result.hpp"

namespace tolvane::core::services {

// The name split at separators and where the script changes between wide (CJK ideographs, kana,
// Hangul syllables) and narrow characters, trailing volume, chapter and number tokens dropped,
// the rest joined (with a space only between tokens without characters from U+4E00 up) and
// trimmed of white space. Possibly empty: the name holds no usable title.
[[nodiscard]] std::string tokenize_series_name(std::string_view text);

// The series key of a comic name: `tokenize_series_name` of the trimmed name, or, for a name
// that begins with the tag "[Kmoe]" followed by a bracketed part, of that part alone.
[[nodiscard]] std::string normalize_series_name(std::string_view name);

// 0.6 x the Jaccard index of the keys' characters and adjacent pairs + 0.4 x the ratio of their
// lengths in characters: 1.0 for equal keys, 0.0 when either key is empty.
[[nodiscard]] double name_similarity(std::string_view a, std::string_view b);

// One run over the given rows, the comics in list order: attaches loose comics to the series
// named by their key, then makes series of the similar rest. The number of series created
// (attachments not counted), or the first error: a member list that cannot be read ends the
// run before any write; a failed write ends it with "Failed to create series: {}" or "Failed
// to add comic to series: {}", the rows written before it staying.
[[nodiscard]] persistence::Result<std::size_t> group_series(
    const std::vector<domain::entities::Comic>& comics,
    const std::vector<domain::entities::Series>& series,
    const std::vector<domain::entities::SeriesDecision>& decisions,
    const persistence::repositories::SeriesRepository& repository);

// Reads every comic, decision and series (a failed list read gives an empty list) and runs
// `group_series` on them.
[[nodiscard]] persistence::Result<std::size_t> detect_series(
    const persistence::repositories::ComicRepository& comics,
    const persistence::repositories::SeriesRepository& series);

}  // namespace tolvane::core::services
