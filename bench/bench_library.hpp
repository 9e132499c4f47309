#pragma once

// For the benchmarks: a library of many comics spread over a few sources, as a user's shelves
// are: source s is "Source {s}" at "/srv/comics/shelf-{s}", and holds the comics
// "series/Comic {s}-{c}.cbz" named "Comic {s}-{c}".

#include <stdexcept>
#include <string>
#include <vector>

#include "domain/entities/comic.hpp"
#include "domain/entities/source.hpp"
#include "persistence/repositories/source_repository.hpp"

namespace tolvane::bench {

// Adds the sources to `sources` and gives their comics, not yet stored, source by source.
inline std::vector<domain::entities::Comic> shelf_comics(
    const persistence::repositories::SourceRepository& sources, int source_count,
    int comics_per_source) {
  std::vector<domain::entities::Comic> comics;
  for (int s = 0; s < source_count; ++s) {
    const auto source = domain::entities::Source::create(
        "Source " + std::to_string(s), "/srv/comics/shelf-" + std::to_string(s));
    if (!sources.add(source)) throw std::runtime_error("add source failed");
    for (int c = 0; c < comics_per_source; ++c) {
      const std::string name = "Comic " + std::to_string(s) + "-" + std::to_string(c);
      comics.push_back(domain::entities::Comic::create(source.id, "series/" + name + ".cbz", name));
    }
  }
  return comics;
}

}  // namespace tolvane::bench
