#include "platform/memory/allocator_tuning.hpp"

#include <sys/resource.h>

#include <cstddef>
#include <cstdlib>

#include <gtest/gtest.h>

namespace tolvane::platform::memory {
namespace {

long page_faults_of_this_thread() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_minflt;
}

// Takes a block, writes every page of it and gives it back; the page faults that cost.
long faults_of_a_written_block(std::size_t size) {
  const long before = page_faults_of_this_thread();
  auto* block = static_cast<volatile char*>(std::malloc(size));
  if (block == nullptr) return -1;
  for (std::size_t offset = 0; offset < size; offset += 4096) block[offset] = 1;
  std::free(const_cast<char*>(block));
  return page_faults_of_this_thread() - before;
}

TEST(TuneAllocator, ABlockBelowTheMapThresholdGivenBackIsTakenAgainWithoutFaultingItsPagesIn) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers bring an allocator of their own";
#endif
  tune_allocator();
  constexpr std::size_t kBlock = std::size_t{3} << 20;  // the WebP encoder's tables, a cover
  static_assert(kBlock < kMapThreshold);
  ASSERT_GT(faults_of_a_written_block(kBlock), 0);  // its first use brings the pages in
  // Untuned, the block is a mapping of its own, unmapped when given back: hundreds of faults
  // again (a few with transparent huge pages).
  EXPECT_EQ(faults_of_a_written_block(kBlock), 0);
}

TEST(TuneAllocator, FreePagesKeptByTheHeapGoBackToTheSystemWhenReleased) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers bring an allocator of their own";
#endif
  tune_allocator();
  constexpr std::size_t kBlock = std::size_t{3} << 20;
  (void)faults_of_a_written_block(kBlock);
  ASSERT_EQ(faults_of_a_written_block(kBlock), 0) << "the heap keeps the block it was given back";
  release_free_memory();
  EXPECT_GT(faults_of_a_written_block(kBlock), 0) << "its pages were given back and come in anew";
}

TEST(TurnoverCounter, FiresOncePerPeriodTakenInHoweverTheBytesArrive) {
  TurnoverCounter counter(100);
  EXPECT_FALSE(counter.add(0));
  EXPECT_FALSE(counter.add(99));
  EXPECT_TRUE(counter.add(1));    // exactly one period
  EXPECT_FALSE(counter.add(99));  // 199
  EXPECT_TRUE(counter.add(250));  // 449: past two more periods, still one signal
  EXPECT_FALSE(counter.add(50));  // 499
  EXPECT_TRUE(counter.add(1));
  TurnoverCounter no_period(0);   // taken as one byte rather than dividing by zero
  EXPECT_TRUE(no_period.add(1));
}

}  // namespace
}  // namespace tolvane::platform::memory
