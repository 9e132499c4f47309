// Entries that the ZIP reader hands to libzip, against the direct reader on the same members
// (bench-plain.zip: Info-ZIP DEFLATE). Each read opens the archive in libzip over a
// RandomAccessReader, as a page read does:
// - whole reads of a 4 MiB text member (10:1) and a 2 MiB random one under ZipCrypto and AES-256
//   (the right password second among the candidates, as a saved password behind a wrong typed
//   one), checked to their end, and as bzip2;
// - capped reads of 8192 bytes (an image header) with the password confirmed, and without, when
//   the entry is read whole first.
// Compare bytes_per_second of whole reads, items_per_second (reads) of capped ones.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "domain/vfs/archive_password_resolver.hpp"
#include "domain/vfs/range_source.hpp"
#include "infrastructure/vfs/confirmed_passwords.hpp"
#include "infrastructure/vfs/zip_archive.hpp"

namespace {

using tolvane::domain::vfs::ArchivePasswordResolver;
using tolvane::domain::vfs::BytesRangeSource;
using tolvane::infrastructure::vfs::ArchiveEntry;
using tolvane::infrastructure::vfs::ArchivePasswordContext;
using tolvane::infrastructure::vfs::ConfirmedPasswords;
using tolvane::infrastructure::vfs::read_central_directory;
using tolvane::infrastructure::vfs::read_entry_direct;

class FixedResolver final : public ArchivePasswordResolver {
 public:
  std::vector<std::string> candidate_passwords(std::string_view) override {
    return {"not-the-password", "tolvane-secret"};
  }
  void remember_password(std::string_view, std::string_view) override {}
};

struct Archive {
  explicit Archive(const std::string& name) {
    std::ifstream in(std::filesystem::path(TOLVANE_ZIP_FIXTURES_DIR) / name, std::ios::binary);
    if (!in) throw std::runtime_error("missing fixture " + name + "; build the fixtures first");
    source = std::make_unique<BytesRangeSource>(std::make_shared<const std::vector<std::uint8_t>>(
        std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    auto parsed = read_central_directory(*source, "bench");
    if (!parsed) throw std::runtime_error(parsed.error().to_string());
    entries = std::move(*parsed);
  }

  const ArchiveEntry& entry(const std::string& name) const {
    for (const ArchiveEntry& e : entries) {
      if (e.name == name) return e;
    }
    throw std::runtime_error("no entry " + name);
  }

  std::unique_ptr<BytesRangeSource> source;
  std::vector<ArchiveEntry> entries;
};

void read_member(benchmark::State& state, const char* fixture, const char* member,
                 std::optional<std::uint64_t> cap, bool confirm) {
  const Archive archive(fixture);
  const ArchiveEntry& entry = archive.entry(member);
  const auto confirmed = std::make_shared<ConfirmedPasswords>();
  if (confirm) confirmed->confirm("tolvane-secret");
  const std::optional<ArchivePasswordContext> context(ArchivePasswordContext{
      "local:/bench.zip", std::make_shared<FixedResolver>(), confirm ? confirmed : nullptr});
  for (auto _ : state) {
    auto bytes = read_entry_direct(*archive.source, entry, cap, context);
    if (!bytes) {
      state.SkipWithError(bytes.error().to_string().c_str());
      return;
    }
    benchmark::DoNotOptimize(bytes->data());
  }
  if (cap) {
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  } else {
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations() * entry.uncompressed_size));
  }
}

void BM_Whole(benchmark::State& state, const char* fixture, const char* member) {
  read_member(state, fixture, member, std::nullopt, false);
}

void BM_Capped8K(benchmark::State& state, const char* fixture, const char* member, bool confirm) {
  read_member(state, fixture, member, 8192, confirm);
}

BENCHMARK_CAPTURE(BM_Whole, plain_text, "bench-plain.zip", "text-4m.txt");
BENCHMARK_CAPTURE(BM_Whole, zipcrypto_text, "bench-zipcrypto.zip", "text-4m.txt");
BENCHMARK_CAPTURE(BM_Whole, aes_text, "bench-aes.zip", "text-4m.txt");
BENCHMARK_CAPTURE(BM_Whole, bzip2_text, "bench-bzip2.zip", "text-4m.txt");
BENCHMARK_CAPTURE(BM_Whole, plain_random, "bench-plain.zip", "random-2m.bin");
BENCHMARK_CAPTURE(BM_Whole, zipcrypto_random, "bench-zipcrypto.zip", "random-2m.bin");
BENCHMARK_CAPTURE(BM_Whole, aes_random, "bench-aes.zip", "random-2m.bin");
BENCHMARK_CAPTURE(BM_Capped8K, plain_text, "bench-plain.zip", "text-4m.txt", false);
BENCHMARK_CAPTURE(BM_Capped8K, aes_text_confirmed, "bench-aes.zip", "text-4m.txt", true);
BENCHMARK_CAPTURE(BM_Capped8K, aes_text_unconfirmed, "bench-aes.zip", "text-4m.txt", false);
BENCHMARK_CAPTURE(BM_Capped8K, zipcrypto_text_confirmed, "bench-zipcrypto.zip", "text-4m.txt",
                  true);

}  // namespace
