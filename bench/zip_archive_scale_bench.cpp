// What a ZIP archive's size costs a page: through the ZIP provider (cache warm), the metadata and
// then the whole bytes of every entry of the 70,000-entry archive, against as many lookups in a
// ten-entry archive (compare the time per item); and the peak memory of reading one entry that
// inflates to 1 GiB (the counter peak_rss_over_entry, the process's peak resident size over the
// entry's size; run it alone, the peak is the process's).

#include <sys/resource.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "domain/vfs/vfs_registry.hpp"
#include "infrastructure/vfs/init.hpp"
#include "platform/runtime/runtime.hpp"

namespace {

using tolvane::domain::vfs::VfsRegistry;
using tolvane::domain::vfs::VfsUri;

struct Provider {
  Provider() { tolvane::infrastructure::vfs::init_vfs(registry); }

  VfsUri member(const std::string& fixture, const std::string& inner) const {
    return VfsUri{"zip",
                  "local:" + (std::filesystem::path(TOLVANE_ZIP_FIXTURES_DIR) / fixture).string() +
                      "!/" + inner};
  }

  // The archive's members, listed through the provider (which also builds the index).
  std::vector<VfsUri> members(const std::string& fixture) const {
    std::vector<VfsUri> out;
    std::vector<VfsUri> folders{member(fixture, "")};
    while (!folders.empty()) {
      VfsUri folder = std::move(folders.back());
      folders.pop_back();
      auto listed = runtime->block_on(registry.list(std::move(folder))).value().value();
      for (VfsUri& child : listed) {
        auto metadata = runtime->block_on(registry.metadata(child)).value().value();
        (metadata.is_dir ? folders : out).push_back(std::move(child));
      }
    }
    return out;
  }

  std::shared_ptr<tolvane::platform::runtime::Runtime> runtime =
      tolvane::platform::runtime::Runtime::create().value();
  VfsRegistry registry;
};

constexpr std::size_t kLookups = 70'000;

void metadata_and_read(benchmark::State& state, const std::string& fixture) {
  Provider provider;
  const std::vector<VfsUri> members = provider.members(fixture);
  if (members.empty()) throw std::runtime_error("no members in " + fixture);
  for (auto _ : state) {
    for (std::size_t i = 0; i < kLookups; ++i) {
      const VfsUri& uri = members[i % members.size()];
      auto metadata = provider.runtime->block_on(provider.registry.metadata(uri));
      auto file = provider.runtime->block_on(provider.registry.open(uri));
      if (!metadata || !*metadata || !file || !*file) state.SkipWithError("a member failed");
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kLookups));
  state.counters["members"] = static_cast<double>(members.size());
}

void BM_EveryEntryOfSeventyThousand(benchmark::State& state) {
  metadata_and_read(state, "many-entries.zip");
}
BENCHMARK(BM_EveryEntryOfSeventyThousand)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_AsManyLookupsInTenEntries(benchmark::State& state) {
  metadata_and_read(state, "ten-entries.zip");
}
BENCHMARK(BM_AsManyLookupsInTenEntries)->Unit(benchmark::kMillisecond)->Iterations(1);

void put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, static_cast<std::uint16_t>(v & 0xFFFF));
  put16(out, static_cast<std::uint16_t>(v >> 16));
}

// An archive of one DEFLATE entry "zeros.bin" of 1 GiB of zeros (about 1 MiB compressed), made
// here rather than by the fixture generator, whose archives the fuzzer's corpus replays.
std::filesystem::path gibibyte_archive() {
  constexpr std::uint32_t kSize = 1u << 30;
  const auto path = std::filesystem::temp_directory_path() / "tolvane-bench-deflate-1g.zip";
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  const std::vector<unsigned char> zeros(16u << 20, 0);
  std::string data;
  std::vector<unsigned char> out(1u << 20);
  std::uint32_t crc = 0;
  for (std::uint32_t done = 0; done < kSize; done += static_cast<std::uint32_t>(zeros.size())) {
    crc = static_cast<std::uint32_t>(crc32(crc, zeros.data(), static_cast<uInt>(zeros.size())));
    z.next_in = const_cast<unsigned char*>(zeros.data());
    z.avail_in = static_cast<uInt>(zeros.size());
    const int flush = done + zeros.size() >= kSize ? Z_FINISH : Z_NO_FLUSH;
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      deflate(&z, flush);
      data.append(reinterpret_cast<const char*>(out.data()), out.size() - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  const std::string name = "zeros.bin";
  std::string zip;
  auto header = [&](std::uint32_t signature, bool central) {
    put32(zip, signature);
    if (central) put16(zip, 20);
    for (std::uint16_t v : {20, 0, 8, 0, 0x21}) put16(zip, v);
    put32(zip, crc);
    put32(zip, static_cast<std::uint32_t>(data.size()));
    put32(zip, kSize);
    put16(zip, static_cast<std::uint16_t>(name.size()));
    put16(zip, 0);
    if (central) {
      for (int i = 0; i < 3; ++i) put16(zip, 0);  // comment length, disk, internal attributes
      put32(zip, 0);
      put32(zip, 0);
    }
    zip += name;
  };
  header(0x04034B50, false);
  zip += data;
  const std::size_t central = zip.size();
  header(0x02014B50, true);
  const std::size_t central_size = zip.size() - central;
  put32(zip, 0x06054B50);
  for (std::uint16_t v : {0, 0, 1, 1}) put16(zip, v);
  put32(zip, static_cast<std::uint32_t>(central_size));
  put32(zip, static_cast<std::uint32_t>(central));
  put16(zip, 0);
  std::ofstream(path, std::ios::binary) << zip;
  return path;
}

void BM_PeakMemoryOfAGibibyteEntry(benchmark::State& state) {
  Provider provider;
  const std::filesystem::path archive = gibibyte_archive();
  const VfsUri uri{"zip", "local:" + archive.string() + "!/zeros.bin"};
  std::size_t size = 0;
  for (auto _ : state) {
    auto file = provider.runtime->block_on(provider.registry.open(uri));
    if (!file || !*file) {
      state.SkipWithError("the entry failed");
      return;
    }
    size = (*file)->known_len().value_or(0);
  }
  std::filesystem::remove(archive);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_over_entry"] =
      static_cast<double>(usage.ru_maxrss) * 1024.0 / static_cast<double>(size);
}
BENCHMARK(BM_PeakMemoryOfAGibibyteEntry)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
