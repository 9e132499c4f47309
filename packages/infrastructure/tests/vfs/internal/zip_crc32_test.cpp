/*
 * Compares zip_crc32 with zlib's crc32 on the same seeded pseudo-random bytes, across short and
 * long lengths, several start offsets and non-zero starting values.
 */
#include "infrastructure/vfs/internal/zip_crc32.hpp"

#include <zlib.h>

#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace tolvane::infrastructure::vfs::internal {
namespace {

std::uint32_t reference(const std::uint8_t* p, std::size_t n, std::uint32_t crc = 0) {
  return static_cast<std::uint32_t>(crc32(crc, p, static_cast<uInt>(n)));
}

TEST(ZipCrc32, MatchesZlibForEveryLengthAlignmentAndStart) {
  std::mt19937 random(7);
  std::vector<std::uint8_t> data(70000);
  for (auto& b : data) b = static_cast<std::uint8_t>(random());
  // Short inputs, the folded path's threshold and step boundaries, odd alignments.
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n < 1400; ++n) lengths.push_back(n);
  for (std::size_t n : {2047u, 2048u, 2049u, 4096u + 255u, 65536u, 69000u}) lengths.push_back(n);
  // The largest offset plus the longest length is 63 + 69000 = 69063, which stays inside the 70000
  // bytes.
  for (std::size_t offset : {0u, 1u, 7u, 63u}) {
    for (std::size_t n : lengths) {
      const std::span<const std::uint8_t> bytes(data.data() + offset, n);
      ASSERT_EQ(zip_crc32(bytes), reference(bytes.data(), n)) << "offset " << offset << " n " << n;
    }
  }
  const std::span<const std::uint8_t> all(data);
  // The CRC of the first 5000 bytes is the starting value for the other 65000, so the chained
  // result must equal one pass over the whole buffer.
  EXPECT_EQ(zip_crc32(all.subspan(5000), zip_crc32(all.first(5000))),
            reference(data.data(), data.size()));
  EXPECT_EQ(zip_crc32(all, 0x12345678), reference(data.data(), data.size(), 0x12345678));
}

}  // namespace
}  // namespace tolvane::infrastructure::vfs::internal
