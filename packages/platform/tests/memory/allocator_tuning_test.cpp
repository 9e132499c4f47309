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

TEST(TuneAllocator, APictureSizedBlockGivenBackIsTakenAgainWithoutFaultingItsPagesIn) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers bring an allocator of their own";
#endif
  tune_allocator();
  constexpr std::size_t kPage = std::size_t{2000} * 3000 * 4;  // an RGBA page of 2000 x 3000
  static_assert(kPage < kMapThreshold);
  ASSERT_GT(faults_of_a_written_block(kPage), 0);  // its first use brings the pages in
  // Untuned, the block is a mapping of its own, unmapped when given back: thousands of faults
  // again (a dozen with transparent huge pages).
  EXPECT_EQ(faults_of_a_written_block(kPage), 0);
}

}  // namespace
}  // namespace tolvane::platform::memory
