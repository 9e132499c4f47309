// Downloading and verifying a 100 MB update package from a feed server on 127.0.0.1, against a
// bare libcurl transfer of the same bytes with OpenSSL's SHA-256 over them (aim: at least 80 %
// of that throughput).

#include <array>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <openssl/evp.h>

#include "desktop/testing/update_feed.hpp"
#include "desktop/update/feed_transfer.hpp"
#include "platform/testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tolvane;

// Two benchmarks fetch one package from one shared server, so their byte rates compare directly.
// Feed makes the package, hashes it and hands it to the server; feed() does this once for both.
// The first goes through download_package with the expected size and digest, while the second
// hashes chunks as curl delivers them and stores nothing.
constexpr std::size_t kPackageBytes = 100u << 20;
const std::string kFileName = "tolvane-9.9.9-full.zip";

struct Feed {
  Feed() {
    std::string bytes(kPackageBytes, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    // The digest has to be taken before the next statement moves bytes into the server; afterwards
    // the string no longer holds the package.
    sha256 = desktop::update::sha256_hex(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    server.serve_package(kFileName, std::move(bytes));
    url = server.base() + "/linux/x86_64/" + kFileName;
  }
  desktop::testing::UpdateFeedServer server;
  std::string sha256;
  std::string url;
};

Feed& feed() {
  static Feed shared;
  return shared;
}

void BM_DownloadPackageVerified(benchmark::State& state) {
  const platform::testing::TempDir store;
  // Size and digest come from the very bytes the server was given, so an intact transfer matches
  // both. Calling feed() here also builds the package before timing starts.
  const desktop::update::ExpectedPackage expected{kFileName, kPackageBytes, feed().sha256};
  for (auto _ : state) {
    auto done = desktop::update::download_package(feed().url, store.path(), expected, {});
    if (!done) state.SkipWithError(done.error().c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPackageBytes));
}
BENCHMARK(BM_DownloadPackageVerified)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// curl treats any return value other than the chunk's full size as a write error and aborts the
// transfer.
std::size_t hash_only(char* data, std::size_t size, std::size_t count, void* digest) {
  EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(digest), data, size * count);
  return size * count;
}

void BM_BareCurlWithSha256(benchmark::State& state) {
  for (auto _ : state) {
    // A new handle per pass starts without a kept connection, so connecting is part of each timed
    // transfer.
    CURL* curl = curl_easy_init();
    EVP_MD_CTX* digest = EVP_MD_CTX_new();
    EVP_DigestInit_ex(digest, EVP_sha256(), nullptr);
    curl_easy_setopt(curl, CURLOPT_URL, feed().url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, hash_only);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, digest);
    if (curl_easy_perform(curl) != CURLE_OK) state.SkipWithError("curl failed");
    std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
    unsigned length = 0;
    EVP_DigestFinal_ex(digest, out.data(), &length);
    benchmark::DoNotOptimize(out);
    EVP_MD_CTX_free(digest);
    curl_easy_cleanup(curl);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPackageBytes));
}
BENCHMARK(BM_BareCurlWithSha256)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
