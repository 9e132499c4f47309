// Sealing and opening saved passwords. The password service lists (and so decrypts) every saved
// password on each read of an encrypted archive entry, so `list` is on that path.

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "domain/entities/archive_password.hpp"
#include "infrastructure/secrets/aes_gcm_cipher.hpp"
#include "persistence/database/database.hpp"
#include "persistence/repositories/archive_password_repository.hpp"

namespace {

using tolvane::infrastructure::secrets::AesGcmCipher;

// The key is 32 bytes, the AES-256 key length. Every call builds a new cipher from the same bytes,
// and `value()` throws if the cipher cannot be created.
std::shared_ptr<AesGcmCipher> bench_cipher() {
  return std::make_shared<AesGcmCipher>(
      AesGcmCipher::create(std::vector<std::uint8_t>(32, 0x42)).value());
}

// `range(0)` is the password's length in bytes, so the runs seal 16 and 256 bytes.
void BM_Encrypt(benchmark::State& state) {
  const auto cipher = bench_cipher();
  const std::string password(static_cast<std::size_t>(state.range(0)), 'p');
  for (auto _ : state) benchmark::DoNotOptimize(cipher->encrypt(password));
}
BENCHMARK(BM_Encrypt)->Arg(16)->Arg(256);

void BM_Decrypt(benchmark::State& state) {
  const auto cipher = bench_cipher();
  // Sealed once before the loop, so that only opening is timed.
  const auto sealed =
      cipher->encrypt(std::string(static_cast<std::size_t>(state.range(0)), 'p')).value();
  for (auto _ : state) benchmark::DoNotOptimize(cipher->decrypt(sealed));
}
BENCHMARK(BM_Decrypt)->Arg(16)->Arg(256);

void BM_ListSavedPasswords(benchmark::State& state) {
  std::string folder = (std::filesystem::temp_directory_path() / "tolvane-bench-XXXXXX").string();
  // `mkdtemp` writes the unique name over the X's in place, so `folder` holds the real path from
  // here on.
  if (::mkdtemp(folder.data()) == nullptr) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  {
    // The database and repository live in this inner block so that both are destroyed before the
    // folder is removed.
    auto db = tolvane::persistence::database::Database::open(folder + "/library.db");
    if (!db) {
      state.SkipWithError(db.error().c_str());
      return;
    }
    tolvane::persistence::repositories::SqliteArchivePasswordRepository repo(*db, bench_cipher());
    // The rows are added outside the timed loop, each with its own label and password.
    for (std::int64_t i = 0; i < state.range(0); ++i) {
      (void)repo.add(tolvane::domain::entities::ArchivePassword::create(
          "label " + std::to_string(i), "password-" + std::to_string(i)));
    }
    for (auto _ : state) {
      auto listed = repo.list();
      if (!listed) state.SkipWithError(listed.error().c_str());
      benchmark::DoNotOptimize(listed);
    }
    // Items are passwords, not calls: 50 iterations over 100 rows count as 5,000, which makes the
    // rates of the two sizes comparable.
    state.SetItemsProcessed(state.iterations() * state.range(0));
  }
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_ListSavedPasswords)->Arg(10)->Arg(100);

}  // namespace
