// The ZIP reader against the raw work it wraps, on archives from the fixture generator:
// - the central directory of 70,000 entries parsed, against reading the directory's bytes;
// - a 16 MiB stored member read (warm), against memcpy of the same bytes;
// - DEFLATE members read whole (warm: libdeflate, CRC-checked) and capped at their full size
//   (zlib), against raw libdeflate (into a ready buffer, and into a new one per run as a read
//   needs) and raw zlib inflating the same stream.
// Compare bytes_per_second (items_per_second: entries) of each pair.

#include <libdeflate.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "domain/vfs/range_source.hpp"
#include "infrastructure/vfs/zip_archive.hpp"

namespace {

using tolvane::domain::vfs::BytesRangeSource;
using tolvane::domain::vfs::SharedBytes;
using tolvane::infrastructure::vfs::ArchiveEntry;
using tolvane::infrastructure::vfs::read_central_directory;
using tolvane::infrastructure::vfs::read_entry_direct;

// Loads the whole fixture into memory, so no disk access falls into a timed loop. Binary mode
// keeps the bytes as stored, and a file that cannot be opened throws.
SharedBytes load(const std::string& name) {
  std::ifstream in(std::filesystem::path(TOLVANE_ZIP_FIXTURES_DIR) / name, std::ios::binary);
  if (!in) throw std::runtime_error("missing fixture " + name + "; build the fixtures first");
  return std::make_shared<const std::vector<std::uint8_t>>(std::istreambuf_iterator<char>(in),
                                                           std::istreambuf_iterator<char>());
}

struct Archive {
  // Declared before source because members are initialised in declaration order and source is
  // built from these bytes.
  SharedBytes bytes;
  std::unique_ptr<BytesRangeSource> source;
  std::vector<ArchiveEntry> entries;

  explicit Archive(const std::string& name)
      : bytes(load(name)), source(std::make_unique<BytesRangeSource>(bytes)) {
    auto parsed = read_central_directory(*source, "bench");
    if (!parsed) throw std::runtime_error(parsed.error().to_string());
    entries = std::move(*parsed);
  }

  // Linear search by exact name. The reference points into entries, which is not changed after
  // construction, so it stays valid as long as the archive does. An unknown name throws.
  const ArchiveEntry& entry(const std::string& name) const {
    for (const ArchiveEntry& e : entries) {
      if (e.name == name) return e;
    }
    throw std::runtime_error("no entry " + name);
  }

  // Reads the entry once so that its data offset is known, and returns the compressed bytes.
  std::vector<std::uint8_t> warm(const ArchiveEntry& e) const {
    if (!read_entry_direct(*source, e, std::nullopt, std::nullopt))
      throw std::runtime_error("read");
    const std::uint64_t start = *e.data_start.get();
    // The end is exclusive: with start 100 and compressed_size 50 the range covers bytes 100 to
    // 149.
    return *source->read_range(start, start + e.compressed_size);
  }
};

// The local static is built on the first call and then shared by both directory benchmarks. They
// call this before their timed loop, so loading and parsing the fixture is not measured.
const Archive& many() {
  static const Archive archive("many-entries.zip");
  return archive;
}

const Archive& bench() {
  static const Archive archive("bench.zip");
  return archive;
}

// The directory's location, read the simple way: EOCD count 0xFFFF, so from the ZIP64 record.
std::pair<std::uint64_t, std::uint64_t> directory_range(const std::vector<std::uint8_t>& file) {
  // The end record is 22 bytes long only when the archive has no trailing comment, so the fixture
  // must have none.
  const std::uint8_t* eocd = file.data() + file.size() - 22;
  std::uint64_t record_offset = 0;
  // The 20-byte ZIP64 locator lies right before the end record and holds the ZIP64 record's offset
  // at its byte 8. In a 1,000-byte file the end record starts at 978, the locator at 958, and the
  // offset is read from 966. The little-endian fields are copied as they lie, so the host must be
  // little-endian too; memcpy also avoids unaligned reads.
  std::memcpy(&record_offset, eocd - 20 + 8, 8);
  std::uint64_t size = 0;
  std::uint64_t offset = 0;
  // The ZIP64 record holds the directory's size at byte 40 and its offset at byte 48. Size 300 and
  // offset 500 return {500, 800}, the end being exclusive.
  std::memcpy(&size, file.data() + record_offset + 40, 8);
  std::memcpy(&offset, file.data() + record_offset + 48, 8);
  return {offset, offset + size};
}

void BM_CentralDirectoryParse(benchmark::State& state) {
  const Archive& archive = many();
  // Only the length of the range is used here: it gives the parse the same byte count per run as
  // the raw read, so their throughputs can be compared.
  const auto [start, end] = directory_range(*archive.bytes);
  for (auto _ : state) {
    auto entries = read_central_directory(*archive.source, "bench");
    benchmark::DoNotOptimize(entries);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(archive.entries.size()));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(end - start));
}
BENCHMARK(BM_CentralDirectoryParse)->Unit(benchmark::kMillisecond);

void BM_CentralDirectoryRawRead(benchmark::State& state) {
  const Archive& archive = many();
  const auto [start, end] = directory_range(*archive.bytes);
  for (auto _ : state) {
    // Fetches the directory through the same source the parser is given, so the gap between the
    // two benchmarks is the work beyond getting the bytes.
    auto bytes = archive.source->read_range(start, end);
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(archive.entries.size()));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(end - start));
}
BENCHMARK(BM_CentralDirectoryRawRead)->Unit(benchmark::kMillisecond);

void BM_StoredMemberRead(benchmark::State& state) {
  const Archive& archive = bench();
  const ArchiveEntry& e = archive.entry("stored-16m.bin");
  (void)archive.warm(e);
  for (auto _ : state) {
    auto bytes = read_entry_direct(*archive.source, e, std::nullopt, std::nullopt);
    if (!bytes) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(e.uncompressed_size));
}
BENCHMARK(BM_StoredMemberRead)->Unit(benchmark::kMillisecond);

void BM_StoredMemcpy(benchmark::State& state) {
  const Archive& archive = bench();
  const ArchiveEntry& e = archive.entry("stored-16m.bin");
  const std::uint8_t* from = archive.bytes->data() + *e.data_start.get();
  for (auto _ : state) {
    // A new vector in each run, so allocating and zero-filling it is timed along with the copy.
    std::vector<std::uint8_t> out(e.uncompressed_size);
    std::memcpy(out.data(), from, out.size());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(e.uncompressed_size));
}
BENCHMARK(BM_StoredMemcpy)->Unit(benchmark::kMillisecond);

// Indexed by the benchmark's argument: Arg(0) is the text member, Arg(1) the literal one. A
// further member needs its own Arg on each DEFLATE registration, and an argument past the end
// would read outside the array.
const char* const kDeflateMembers[] = {"text-8m.txt", "literal-4m.bin"};

void BM_DeflateMemberRead(benchmark::State& state) {
  const Archive& archive = bench();
  const ArchiveEntry& e = archive.entry(kDeflateMembers[state.range(0)]);
  (void)archive.warm(e);
  state.SetLabel(e.name);
  for (auto _ : state) {
    auto bytes = read_entry_direct(*archive.source, e, std::nullopt, std::nullopt);
    if (!bytes) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(e.uncompressed_size));
}
BENCHMARK(BM_DeflateMemberRead)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// With a cap the reader streams through zlib; a cap of the whole size reads everything.
void BM_DeflateMemberReadCapped(benchmark::State& state) {
  const Archive& archive = bench();
  const ArchiveEntry& e = archive.entry(kDeflateMembers[state.range(0)]);
  (void)archive.warm(e);
  state.SetLabel(e.name);
  for (auto _ : state) {
    auto bytes = read_entry_direct(*archive.source, e, e.uncompressed_size, std::nullopt);
    if (!bytes) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(e.uncompressed_size));
}
BENCHMARK(BM_DeflateMemberReadCapped)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Decodes the member with libdeflate into one output vector, or into a new one per run as a
// read that returns its bytes needs.
void deflate_raw_libdeflate(benchmark::State& state, bool new_buffer_per_run) {
  const Archive& archive = bench();
  const ArchiveEntry& e = archive.entry(kDeflateMembers[state.range(0)]);
  const auto compressed = archive.warm(e);
  state.SetLabel(e.name);
  // One decompressor serves all runs, so its allocation stays out of the timing.
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  std::vector<std::uint8_t> out(e.uncompressed_size);
  for (auto _ : state) {
    // The new vector is built before the old one is released, so two buffers of the member's full
    // size exist for a moment. Its zero-filling is part of what this variant measures.
    if (new_buffer_per_run) out = std::vector<std::uint8_t>(e.uncompressed_size);
    std::size_t produced = 0;
    // Decodes the bare DEFLATE stream and computes no checksum, unlike the reader's whole read,
    // which also checks the CRC.
    if (libdeflate_deflate_decompress(d, compressed.data(), compressed.size(), out.data(),
                                      out.size(), &produced) != LIBDEFLATE_SUCCESS) {
      state.SkipWithError("libdeflate failed");
    }
    benchmark::DoNotOptimize(out.data());
  }
  libdeflate_free_decompressor(d);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(e.uncompressed_size));
}

void BM_DeflateRawLibdeflate(benchmark::State& state) {
  deflate_raw_libdeflate(state, false);
}
BENCHMARK(BM_DeflateRawLibdeflate)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_DeflateRawLibdeflateNewBuffer(benchmark::State& state) {
  deflate_raw_libdeflate(state, true);
}
BENCHMARK(BM_DeflateRawLibdeflateNewBuffer)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_DeflateRawZlib(benchmark::State& state) {
  const Archive& archive = bench();
  const ArchiveEntry& e = archive.entry(kDeflateMembers[state.range(0)]);
  auto compressed = archive.warm(e);
  state.SetLabel(e.name);
  std::vector<std::uint8_t> out(e.uncompressed_size);
  for (auto _ : state) {
    z_stream stream{};
    // Negative window bits select raw DEFLATE without a zlib header or trailer, which is how ZIP
    // members are stored. The state is set up and released in each run, so both are timed.
    inflateInit2(&stream, -MAX_WBITS);
    stream.next_in = compressed.data();
    stream.avail_in = static_cast<uInt>(compressed.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    // Input and output are each supplied whole, so a single Z_FINISH call must reach the end of
    // the stream. Any other result, such as an output buffer that is too small, counts as a
    // failure.
    if (inflate(&stream, Z_FINISH) != Z_STREAM_END) state.SkipWithError("zlib failed");
    inflateEnd(&stream);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(e.uncompressed_size));
}
BENCHMARK(BM_DeflateRawZlib)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
