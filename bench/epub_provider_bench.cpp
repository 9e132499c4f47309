// The EPUB provider against the ZIP reader called directly on the same bytes:
// - a 1 MiB page of a cached book through `VfsRegistry::open` on the runtime, against
//   `read_entry_direct` of the same entry on the book's own source;
// - indexing a book of 500 chapters (`ensure_cache` after `invalidate`) against its floor: the
//   central directory, the package document and 64 KiB of every chapter inflated, one after
//   another on one thread.
// The book is chapters-500.epub of tests/fixtures/epub/make_epub_fixtures.py. CPU is the whole
// process's, the runtime's threads included: on a loaded machine it tells the work apart from
// the waits for a processor that the wall times hold.

#include <filesystem>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "domain/vfs/vfs_registry.hpp"
#include "infrastructure/vfs/epub_provider.hpp"
#include "infrastructure/vfs/local_provider.hpp"
#include "infrastructure/vfs/zip_archive.hpp"
#include "platform/runtime/runtime.hpp"
#include "program_allocator.hpp"

namespace {

using namespace tolvane;
using domain::vfs::VfsFile;
using domain::vfs::VfsRegistry;
using domain::vfs::VfsUri;
using infrastructure::vfs::EpubBook;
using infrastructure::vfs::EpubProvider;

constexpr const char* kPage = "Images/p3.jpg";

struct Setup {
  std::shared_ptr<platform::runtime::Runtime> runtime =
      platform::runtime::Runtime::create({.worker_threads = 2}).value();
  VfsRegistry registry;
  EpubProvider* epub = nullptr;
  VfsUri book_file = VfsUri::local(std::filesystem::path(TOLVANE_EPUB_FIXTURES_DIR) /
                                   "chapters-500.epub");

  Setup() {
    registry.register_provider(std::make_unique<infrastructure::vfs::LocalProvider>());
    auto provider =
        std::make_unique<EpubProvider>(infrastructure::vfs::make_epub_cache(), registry);
    epub = provider.get();
    registry.register_provider(std::move(provider));
  }

  EpubBook book() { return runtime->block_on(epub->ensure_cache(book_file)).value().value(); }
};

Setup& setup() {
  static Setup instance;
  return instance;
}

void BM_PageOfACachedBookThroughTheRegistry(benchmark::State& state) {
  Setup& s = setup();
  static_cast<void>(s.book());
  // The opens run on the runtime, as the reader's do: a plain thread's hand-over to the runtime
  // and back for every page would be the benchmark's cost, not the provider's.
  auto opens = [](benchmark::State& state, const VfsRegistry& registry,
                  VfsUri page) -> platform::runtime::Task<void> {
    for (auto _ : state) {
      auto file = co_await registry.open(page);
      if (!file) {
        state.SkipWithError("open failed");
        break;
      }
      benchmark::DoNotOptimize(*file);
    }
  };
  const VfsUri page = VfsUri::epub_entry(s.book_file.to_string(), kPage);
  if (!s.runtime->block_on(opens(state, s.registry, page))) state.SkipWithError("runtime failed");
  state.SetBytesProcessed(state.iterations() * (1 << 20));
}
BENCHMARK(BM_PageOfACachedBookThroughTheRegistry)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

void BM_PageReadDirectFromTheSameSource(benchmark::State& state) {
  const EpubBook book = setup().book();
  const infrastructure::vfs::ArchiveEntry& entry = *book.entries->named(kPage);
  for (auto _ : state) {
    auto bytes = infrastructure::vfs::read_entry_direct(*book.source, entry, std::nullopt,
                                                         std::nullopt);
    if (!bytes) {
      state.SkipWithError("read failed");
      break;
    }
    benchmark::DoNotOptimize(*bytes);
  }
  state.SetBytesProcessed(state.iterations() * (1 << 20));
}
BENCHMARK(BM_PageReadDirectFromTheSameSource)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

void BM_IndexABookOf500Chapters(benchmark::State& state) {
  Setup& s = setup();
  for (auto _ : state) {
    s.runtime->block_on(s.epub->invalidate(s.book_file)).value();
    auto book = s.runtime->block_on(s.epub->ensure_cache(s.book_file));
    if (!book || !*book || (*book)->pages->size() != 8) {
      state.SkipWithError("indexing failed");
      break;
    }
  }
}
BENCHMARK(BM_IndexABookOf500Chapters)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

void BM_IndexFloorDirectoryPackageAndChapterHeads(benchmark::State& state) {
  const EpubBook book = setup().book();
  for (auto _ : state) {
    auto entries = infrastructure::vfs::read_central_directory(*book.source, "chapters-500.epub");
    if (!entries) {
      state.SkipWithError("central directory failed");
      break;
    }
    for (const infrastructure::vfs::ArchiveEntry& entry : *entries) {
      std::optional<std::uint64_t> cap;
      if (entry.name == "content.opf") cap = infrastructure::vfs::kEpubPackageReadLimit;
      if (entry.name.ends_with(".xhtml")) cap = infrastructure::vfs::kEpubContentReadLimit;
      if (!cap) continue;
      benchmark::DoNotOptimize(
          infrastructure::vfs::read_entry_direct(*book.source, entry, cap, std::nullopt));
    }
  }
}
BENCHMARK(BM_IndexFloorDirectoryPackageAndChapterHeads)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

}  // namespace
