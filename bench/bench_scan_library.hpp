/*
 * Splits the set-up into a costly part that is kept and a cheap part that is redone. The comic
 * folder stays in the temporary directory between processes, and a marker file tells a later run
 * that it is complete. Each call for a fresh library wipes a separate run folder, opens a new
 * database there, wires the repositories and the service to it, and stores one source pointing at
 * the shared comic folder. Failures to open the database or store the source are thrown.
 */
#pragma once

// For the scan benchmarks: a source of 1,000 folder comics of 10 pages each (hard links to four
// real 1400 x 2000 JPEGs), made once per machine, and a fresh library database file and
// thumbnails folder with that folder as its source.

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "bench_pages.hpp"
#include "bench_runtime.hpp"
#include "core/services/source_service.hpp"
#include "core/testing/test_library.hpp"
#include "persistence/database/database.hpp"

namespace tolvane::bench {

inline constexpr int kScanComics = 1000;
inline constexpr int kScanPagesPerComic = 10;
inline constexpr int kScanDistinctPages = 4;
inline constexpr int kScanPageWidth = 1400;
inline constexpr int kScanPageHeight = 2000;

inline const std::filesystem::path& scan_bench_dir() {
  static const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / "tolvane-source-scanner-bench";
  return dir;
}

// "library/Comic 0000" .. "Comic 0999", pages "001.jpg" .. "010.jpg" linked to the four real
// pages.
inline const std::filesystem::path& scan_library_folder() {
  namespace fs = std::filesystem;
  static const fs::path folder = [] {
    const fs::path pages = scan_bench_dir() / "pages";
    const fs::path library = scan_bench_dir() / "library";
    const fs::path done = scan_bench_dir() / "library.done";
    // Only the marker is checked, so changed page or comic counts take effect only after this
    // folder is deleted by hand.
    if (fs::exists(done)) return library;
    // Without the marker an earlier build may have stopped halfway, and creating a hard link fails
    // where the name already exists, so the links start from nothing.
    fs::remove_all(library);
    for (int p = 0; p < kScanDistinctPages; ++p) {
      write_bytes(pages / fmt::format("p{}.jpg", p),
                  page_jpeg(kScanPageWidth, kScanPageHeight, p, 90));
    }
    for (int c = 0; c < kScanComics; ++c) {
      const fs::path comic = library / fmt::format("Comic {:04}", c);
      fs::create_directories(comic);
      for (int p = 0; p < kScanPagesPerComic; ++p) {
        // Neighbouring pages differ and comics start on different pictures: comic 5 has p1.jpg as
        // 001.jpg, p2.jpg as 002.jpg and p0.jpg as 004.jpg.
        fs::create_hard_link(pages / fmt::format("p{}.jpg", (c + p) % kScanDistinctPages),
                             comic / fmt::format("{:03}.jpg", p + 1));
      }
    }
    // Written last, so that an interrupted build is made again by the next run.
    std::ofstream(done) << "made\n";
    return library;
  }();
  return folder;
}

struct ScanLibrary {
  persistence::database::Database database;
  persistence::repositories::SourceRepository sources;
  persistence::repositories::ComicRepository comics;
  std::shared_ptr<core::services::SourceService> service;
  domain::entities::Source source;
};

// Each call deletes the folder used by the one before, so let go of the earlier ScanLibrary first.
inline std::unique_ptr<ScanLibrary> fresh_scan_library(
    std::shared_ptr<core::services::ImageCacheService> image_cache =
        std::make_shared<core::services::ImageCacheService>()) {
  namespace fs = std::filesystem;
  const fs::path work = scan_bench_dir() / "run";
  fs::remove_all(work);
  fs::create_directories(work);
  auto database = persistence::database::Database::open((work / "library.db").string());
  if (!database) throw std::runtime_error(database.error());
  persistence::repositories::SourceRepository sources(*database, core::testing::test_cipher());
  persistence::repositories::ComicRepository comics(*database);
  auto service = std::make_shared<core::services::SourceService>(
      sources, comics,
      std::make_shared<persistence::repositories::SqliteSeriesRepository>(*database),
      std::move(image_cache),
      core::services::SourceServiceEnvironment{
          .thumbnail_dir = (work / "thumbnails").string(),
          .dialogs = nullptr,
          .open_folder = [](std::string_view) -> std::expected<void, std::string> { return {}; },
          .registry = registry(),
      });
  // The first call in a process may build the whole comic folder here, so keep this function out
  // of timed code.
  auto source = domain::entities::Source::create("Library", scan_library_folder().string());
  if (!sources.add(source)) throw std::runtime_error("source not stored");
  // The repositories were made from the local database before it is moved into the result, so they
  // must not depend on that local's address.
  return std::make_unique<ScanLibrary>(
      ScanLibrary{std::move(*database), sources, comics, std::move(service), std::move(source)});
}

}  // namespace tolvane::bench
