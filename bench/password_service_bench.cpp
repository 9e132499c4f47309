// What the password service adds to every read of an encrypted page: the reader asks for the
// candidate passwords and then remembers the one that worked. Measured with a library of 10,000
// comics and 100 saved passwords, next to decoding a typical JPEG page, which the same read is
// for, and as a whole warm page read through the ZIP provider with the service as its resolver.

#include <stdlib.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_library.hpp"
#include "core/services/password_service.hpp"
#include "infrastructure/secrets/aes_gcm_cipher.hpp"
#include "infrastructure/vfs/init.hpp"
#include "persistence/database/database.hpp"
#include "platform/runtime/runtime.hpp"

namespace {

using tolvane::core::services::PasswordService;
using tolvane::domain::entities::ArchivePassword;
using tolvane::domain::entities::Comic;
using tolvane::domain::entities::Source;
using tolvane::persistence::repositories::ComicRepository;
using tolvane::persistence::repositories::SourceRepository;
using tolvane::persistence::repositories::SqliteArchivePasswordRepository;

constexpr int kComics = 10'000;
constexpr int kSources = 10;
constexpr int kSavedPasswords = 100;

// A library in a temporary folder, removed at the end.
struct Library {
  Library() {
    ComicRepository comics(file.db);
    SourceRepository sources(file.db, file.cipher);

    std::vector<Comic> all = tolvane::bench::shelf_comics(sources, kSources, kComics / kSources);
    // A real encrypted book (1 MiB ZipCrypto pages, password "open sesame") as one more comic.
    const Source fixtures = Source::create("Fixtures", TOLVANE_CBZ_FIXTURES_DIR);
    if (!sources.add(fixtures)) throw std::runtime_error("add source failed");
    Comic book = Comic::create(fixtures.id, "encrypted-large.cbz", "encrypted-large");
    ArchivePassword book_password = ArchivePassword::create("book", "open sesame");
    if (!passwords->add(book_password)) throw std::runtime_error("add password failed");
    book.password_id = book_password.id;
    all.push_back(book);
    for (int p = 0; p < kSavedPasswords; ++p) {
      ArchivePassword saved =
          ArchivePassword::create("label " + std::to_string(p), "password-" + std::to_string(p));
      if (!passwords->add(saved)) throw std::runtime_error("add password failed");
      if (p == kSavedPasswords / 2) linked_password = saved;
    }
    // The archive being read: a comic in the middle of the name order, linked to a saved
    // password, as after its first unlock.
    Comic& target = all[all.size() / 2 + 7];
    target.password_id = linked_password.id;
    if (!comics.insert_many(all)) throw std::runtime_error("insert comics failed");
    archive_key = "local:/srv/comics/shelf-5/series/" + target.name + ".cbz";

    service = std::make_shared<PasswordService>(passwords, comics, sources, registry);
    tolvane::infrastructure::vfs::init_vfs(registry);
    registry.set_password_resolver(service);
    if (service->find_comic_for_archive(archive_key)->id != target.id) {
      throw std::runtime_error("the archive's comic is not found");
    }
  }

  tolvane::bench::LibraryFile file;
  std::shared_ptr<SqliteArchivePasswordRepository> passwords =
      std::make_shared<SqliteArchivePasswordRepository>(file.db, file.cipher);
  tolvane::domain::vfs::VfsRegistry registry;
  std::shared_ptr<PasswordService> service;
  ArchivePassword linked_password;
  std::string archive_key;
};

void BM_PasswordsPerEncryptedPage(benchmark::State& state) {
  const Library library;
  for (auto _ : state) {
    std::vector<std::string> candidates = library.service->candidate_passwords(library.archive_key);
    if (candidates.size() != kSavedPasswords + 1) state.SkipWithError("unexpected candidates");
    library.service->remember_password(library.archive_key, library.linked_password.password);
    benchmark::DoNotOptimize(candidates);
  }
}
BENCHMARK(BM_PasswordsPerEncryptedPage)->Unit(benchmark::kMillisecond);

// The parts of the above: finding the archive's comic, listing (decrypting) the saved
// passwords, and recording a use, a write of its own.
void BM_FindComicForArchive(benchmark::State& state) {
  const Library library;
  for (auto _ : state)
    benchmark::DoNotOptimize(library.service->find_comic_for_archive(library.archive_key));
}
BENCHMARK(BM_FindComicForArchive)->Unit(benchmark::kMicrosecond);

void BM_ListSavedPasswords(benchmark::State& state) {
  const Library library;
  for (auto _ : state) benchmark::DoNotOptimize(library.passwords->list());
}
BENCHMARK(BM_ListSavedPasswords)->Unit(benchmark::kMicrosecond);

void BM_RecordUse(benchmark::State& state) {
  const Library library;
  for (auto _ : state)
    benchmark::DoNotOptimize(library.passwords->record_use(library.linked_password.id));
}
BENCHMARK(BM_RecordUse)->Unit(benchmark::kMicrosecond);

// A warm page of the encrypted book (its index built, its password found once) read whole
// through the ZIP provider: decryption, the password handling and the range requests together.
void BM_WarmEncryptedPageRead(benchmark::State& state) {
  const Library library;
  auto runtime = tolvane::platform::runtime::Runtime::create().value();
  const std::string book = std::string("zip:local:") + TOLVANE_CBZ_FIXTURES_DIR;
  auto read = [&](const char* page) {
    auto uri = tolvane::domain::vfs::VfsUri::parse(book + "/encrypted-large.cbz!/" + page).value();
    auto opened = runtime->block_on(library.registry.open(std::move(uri)));
    if (!opened || !*opened) throw std::runtime_error("page read failed");
    return std::move(**opened);
  };
  (void)read("001.jpg");
  for (auto _ : state) benchmark::DoNotOptimize(read("006.jpg"));
  runtime->shutdown();
}
BENCHMARK(BM_WarmEncryptedPageRead)->Unit(benchmark::kMillisecond);

// A page as scanned comics have it: 1400 x 2000 pixels of smooth shading with grain, quality 90.
std::vector<unsigned char> typical_jpeg_page() {
  constexpr int kWidth = 1400;
  constexpr int kHeight = 2000;
  std::vector<unsigned char> pixels(static_cast<std::size_t>(kWidth) * kHeight * 3);
  std::mt19937 random(42);
  std::uniform_int_distribution<int> grain(-12, 12);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      unsigned char* pixel = &pixels[(static_cast<std::size_t>(y) * kWidth + x) * 3];
      const int base = ((x / 7) ^ (y / 11)) % 200 + 20;
      for (int channel = 0; channel < 3; ++channel) {
        pixel[channel] = static_cast<unsigned char>(std::clamp(base + grain(random), 0, 255));
      }
    }
  }
  tjhandle compressor = tjInitCompress();
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  if (tjCompress2(compressor, pixels.data(), kWidth, 0, kHeight, TJPF_RGB, &jpeg, &size, TJSAMP_420,
                  90, 0) != 0) {
    throw std::runtime_error(tjGetErrorStr2(compressor));
  }
  std::vector<unsigned char> bytes(jpeg, jpeg + size);
  tjFree(jpeg);
  tjDestroy(compressor);
  return bytes;
}

void BM_DecodeJpegPage(benchmark::State& state) {
  const std::vector<unsigned char> jpeg = typical_jpeg_page();
  tjhandle decompressor = tjInitDecompress();
  int width = 0;
  int height = 0;
  int subsampling = 0;
  int colorspace = 0;
  tjDecompressHeader3(decompressor, jpeg.data(), jpeg.size(), &width, &height, &subsampling,
                      &colorspace);
  std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height * 4);
  for (auto _ : state) {
    if (tjDecompress2(decompressor, jpeg.data(), jpeg.size(), pixels.data(), width, 0, height,
                      TJPF_RGBA, 0) != 0) {
      state.SkipWithError(tjGetErrorStr2(decompressor));
    }
    benchmark::DoNotOptimize(pixels.data());
  }
  tjDestroy(decompressor);
  state.counters["jpeg_bytes"] = static_cast<double>(jpeg.size());
}
BENCHMARK(BM_DecodeJpegPage)->Unit(benchmark::kMillisecond);

}  // namespace
