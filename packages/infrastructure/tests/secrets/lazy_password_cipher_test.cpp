/*
 * Checks a cipher whose key comes from a build function: the function runs on the first encrypt or
 * decrypt, its result is kept after a success, and a failure is handed to the caller and tried
 * again on the next call. The build functions count their own runs, and in the threaded tests they
 * also sleep and watch for a second build beside them.
 */
#include "infrastructure/secrets/lazy_password_cipher.hpp"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace tolvane::infrastructure::secrets {
namespace {

// Equal fills give equal keys, so a test can open sealed bytes with a second cipher of its own.
std::expected<AesGcmCipher, std::string> cipher_of(std::uint8_t fill) {
  return AesGcmCipher::create(std::vector<std::uint8_t>(32, fill));
}

TEST(LazyPasswordCipher, BuildsOnFirstUseOnlyOnce) {
  int builds = 0;
  LazyPasswordCipher lazy([&] {
    ++builds;
    return cipher_of(3);
  });
  EXPECT_EQ(builds, 0);
  const auto sealed = lazy.encrypt("pw").value();
  EXPECT_EQ(lazy.decrypt(sealed).value_or(""), "pw");
  EXPECT_EQ(builds, 1);
  // The slot holds the key the build gave.
  EXPECT_EQ(cipher_of(3)->decrypt(sealed).value_or(""), "pw");
}

TEST(LazyPasswordCipher, AFailedBuildIsReturnedAndRetried) {
  int builds = 0;
  LazyPasswordCipher lazy([&]() -> std::expected<AesGcmCipher, std::string> {
    // Builds 1 and 2 fail and build 3 succeeds. The first encrypt, the decrypt and the second
    // encrypt each use up one, and the last encrypt finds the cipher ready.
    if (++builds < 3) return std::unexpected(std::string("failed to get machine uid: gone"));
    return cipher_of(4);
  });
  auto first = lazy.encrypt("pw");
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), "failed to get machine uid: gone");
  // The build comes before any look at the data, so the error is the build's and not one about
  // these bytes.
  auto second = lazy.decrypt(std::vector<std::uint8_t>(40, 0));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "failed to get machine uid: gone");
  EXPECT_TRUE(lazy.encrypt("pw"));
  EXPECT_TRUE(lazy.encrypt("pw"));
  EXPECT_EQ(builds, 3);
}

TEST(LazyPasswordCipher, ConcurrentFirstCallsShareOneBuild) {
  std::atomic<int> builds = 0;
  std::atomic<int> running = 0;
  std::atomic<int> overlapped = 0;
  LazyPasswordCipher lazy([&] {
    // fetch_add returns the value from before, so anything but 0 means another build is still
    // inside.
    if (running.fetch_add(1) != 0) overlapped.fetch_add(1);
    ++builds;
    // Keeps the build open long enough for the other threads to arrive while it runs.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    running.fetch_sub(1);
    return cipher_of(5);
  });
  std::vector<std::thread> threads;
  std::atomic<int> ok = 0;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      if (auto sealed = lazy.encrypt("pw"); sealed && lazy.decrypt(*sealed)) ok.fetch_add(1);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(builds.load(), 1);
  EXPECT_EQ(overlapped.load(), 0);
  EXPECT_EQ(ok.load(), 8);
}

TEST(LazyPasswordCipher, WaitersBuildAgainAfterAFailedBuild) {
  std::atomic<int> builds = 0;
  std::atomic<int> running = 0;
  std::atomic<int> overlapped = 0;
  LazyPasswordCipher lazy([&]() -> std::expected<AesGcmCipher, std::string> {
    if (running.fetch_add(1) != 0) overlapped.fetch_add(1);
    // Taken from the increment itself, so exactly one run sees 1 even if builds were to overlap.
    const int n = ++builds;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    running.fetch_sub(1);
    if (n == 1) return std::unexpected(std::string("keychain write failed: busy"));
    return cipher_of(6);
  });
  std::atomic<int> failed = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&] {
      if (!lazy.encrypt("pw")) failed.fetch_add(1);
    });
  }
  for (auto& t : threads) t.join();
  // One call gets the error of build 1, one of the five waiters runs build 2, and the rest share
  // its cipher.
  EXPECT_EQ(overlapped.load(), 0);
  EXPECT_EQ(failed.load(), 1) << "only the call that ran the failing build sees its error";
  EXPECT_EQ(builds.load(), 2);
}

}  // namespace
}  // namespace tolvane::infrastructure::secrets
