#pragma once

// For the benchmarks: a library file of their own, and a library of many comics spread over a
// few sources, as a user's shelves are: source s is "Source {s}" at "/srv/comics/shelf-{s}", and
// holds the comics "series/Comic {s}-{c}.cbz" named "Comic {s}-{c}".

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "domain/entities/comic.hpp"
#include "domain/entities/source.hpp"
#include "infrastructure/secrets/aes_gcm_cipher.hpp"
#include "persistence/database/database.hpp"
#include "persistence/repositories/source_repository.hpp"
#include "platform/testing/temp_dir.hpp"

namespace tolvane::bench {

// A library file in a temporary folder, removed with it (what holds copies of `db` goes first),
// and a cipher of a fixed key sealing its passwords. Throws std::runtime_error when the file
// cannot be opened.
struct LibraryFile {
  LibraryFile() : db(open(folder.path() / "library.db")) {}

  // First, so that it goes last.
  platform::testing::TempDir folder;
  persistence::database::Database db;
  std::shared_ptr<infrastructure::secrets::AesGcmCipher> cipher =
      std::make_shared<infrastructure::secrets::AesGcmCipher>(
          infrastructure::secrets::AesGcmCipher::create(std::vector<std::uint8_t>(32, 9)).value());

 private:
  static persistence::database::Database open(const std::filesystem::path& path) {
    auto opened = persistence::database::Database::open(path.string());
    if (!opened) throw std::runtime_error(opened.error());
    return std::move(*opened);
  }
};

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
