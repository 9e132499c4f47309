/*
 * Tests two range sources that hold their data in memory: one over a shared byte vector, one over
 * a window of a memory-mapped file. Offsets count from the source's own start, so a window
 * starting at 100 answers offset 0 with the file's byte 100. A shared helper compares each answer
 * with a slice of the backing bytes, or with the expected error. Clones read the same memory and
 * keep working after their original is gone.
 */
#include "domain/vfs/range_source.hpp"

#include <numeric>
#include <thread>

#include <gtest/gtest.h>

#include "domain/testing/temp_file.hpp"

namespace tolvane::domain::vfs {
namespace {

// Values count up from 0 and start again after 255, so byte 299 holds 43.
std::vector<std::uint8_t> iota_bytes(std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  std::iota(bytes.begin(), bytes.end(), std::uint8_t{0});
  return bytes;
}

// Copies the half-open range from..to. Nothing is checked, so callers must keep from <= to <=
// bytes.size().
std::vector<std::uint8_t> slice(const std::vector<std::uint8_t>& bytes, std::size_t from,
                                std::size_t to) {
  return {bytes.begin() + static_cast<std::ptrdiff_t>(from),
          bytes.begin() + static_cast<std::ptrdiff_t>(to)};
}

// start and end are offsets into the source, while from and to are offsets into the backing bytes
// and differ from them for a mapped window. In a case with an error kind, from and to are not
// used.
struct RangeCase {
  std::uint64_t start;
  std::uint64_t end;
  // Offsets into the backing bytes of the expected answer, or the error kind and message.
  std::size_t from;
  std::size_t to;
  std::optional<IoErrorKind> error_kind;
  std::string_view error_message;
};

void check_cases(const RangeSource& source, const std::vector<std::uint8_t>& backing,
                 std::span<const RangeCase> cases) {
  for (const auto& c : cases) {
    const auto result = source.read_range(c.start, c.end);
    if (c.error_kind) {
      // Stops at the first answer of the wrong sort, because the lines below read the error or the
      // value it should hold.
      ASSERT_FALSE(result.has_value()) << c.start << ".." << c.end;
      EXPECT_EQ(result.error().kind, *c.error_kind) << c.start << ".." << c.end;
      EXPECT_EQ(result.error().message, c.error_message) << c.start << ".." << c.end;
    } else {
      ASSERT_TRUE(result.has_value()) << c.start << ".." << c.end;
      EXPECT_EQ(*result, slice(backing, c.from, c.to)) << c.start << ".." << c.end;
    }
  }
}

constexpr auto kEof = IoErrorKind::UnexpectedEof;
constexpr auto kInvalid = IoErrorKind::InvalidInput;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

TEST(BytesRangeSource, RangesInsideAndOutsideTheBuffer) {
  const auto bytes = iota_bytes(10);
  const BytesRangeSource source(std::make_shared<const std::vector<std::uint8_t>>(bytes));
  EXPECT_EQ(source.len(), 10u);
  // An empty range at the very end, 10..10, is valid. The order of start and end is checked before
  // the bounds, so kMax..0 reports InvalidInput although kMax is also out of bounds.
  const RangeCase cases[] = {
      {0, 10, 0, 10, std::nullopt, ""},
      {10, 10, 0, 0, std::nullopt, ""},
      {3, 7, 3, 7, std::nullopt, ""},
      {5, 11, 0, 0, kEof, "range read beyond byte buffer bounds"},
      {0, kMax, 0, 0, kEof, "range read beyond byte buffer bounds"},
      {7, 3, 0, 0, kInvalid, "invalid byte range 7..3: start after end"},
      {kMax, 0, 0, 0, kInvalid, "invalid byte range 18446744073709551615..0: start after end"},
  };
  check_cases(source, bytes, cases);
  // The source stays usable after a failure, and a clone reads the same buffer.
  EXPECT_EQ(source.box_clone()->read_range(2, 4), slice(bytes, 2, 4));
  // A null buffer counts as an empty one.
  EXPECT_EQ(BytesRangeSource(nullptr).len(), 0u);
}

TEST(MmapRangeSource, WindowOffsetsAndBounds) {
  const auto bytes = iota_bytes(300);
  const testing::TempFile file(bytes);
  const auto map = platform::mmap::MemoryMap::map_file(file.path());
  ASSERT_TRUE(map.has_value());

  const MmapRangeSource source(MmapWindow(*map, 100, 200));
  EXPECT_EQ(source.len(), 100u);
  // The limit is the window's 100 bytes, not the file's 300: 1..101 fails although the file has a
  // byte at 200. Range 10..20 reads the file's 110..120.
  const RangeCase cases[] = {
      {0, 100, 100, 200, std::nullopt, ""},
      {100, 100, 0, 0, std::nullopt, ""},
      {10, 20, 110, 120, std::nullopt, ""},
      {1, 101, 0, 0, kEof, "range read beyond mmap bounds"},
      {0, kMax, 0, 0, kEof, "range read beyond mmap bounds"},
      {50, 40, 0, 0, kInvalid, "invalid byte range 50..40: start after end"},
  };
  check_cases(source, bytes, cases);
  EXPECT_EQ(source.box_clone()->read_range(0, 2), slice(bytes, 100, 102));
}

TEST(MmapWindow, NeverReachesOutsideItsMap) {
  const auto bytes = iota_bytes(300);
  const testing::TempFile file(bytes);
  const auto map = platform::mmap::MemoryMap::map_file(file.path());
  ASSERT_TRUE(map.has_value());

  struct Case {
    std::uint64_t start;
    std::uint64_t end;
    std::uint64_t kept_start;
    std::uint64_t kept_end;
  };
  // Each end is cut to the map's 300 bytes, then a start beyond the end is pulled down to it. So
  // 200..100 becomes the empty 100..100, and 400..500 becomes 300..300.
  const Case cases[] = {
      {0, 300, 0, 300},     {250, 1000, 250, 300}, {200, 100, 100, 100},
      {400, 500, 300, 300}, {0, kMax, 0, 300},     {300, 300, 300, 300},
  };
  for (const auto& c : cases) {
    const MmapWindow window(*map, c.start, c.end);
    EXPECT_EQ(window.start(), c.kept_start) << c.start << ".." << c.end;
    EXPECT_EQ(window.end(), c.kept_end) << c.start << ".." << c.end;
    EXPECT_EQ(MmapRangeSource(window).len(), c.kept_end - c.kept_start);
  }
  EXPECT_EQ(MmapWindow(nullptr, 0, 10).len(), 0u);
}

TEST(MmapRangeSource, ClonesShareTheMapAcrossThreads) {
  auto bytes = iota_bytes(256);
  bytes.resize(1 << 20);
  const testing::TempFile file(bytes);
  auto map = platform::mmap::MemoryMap::map_file(file.path());
  ASSERT_TRUE(map.has_value());
  std::unique_ptr<RangeSource> source =
      std::make_unique<MmapRangeSource>(MmapWindow(std::move(*map), 0, bytes.size()));

  std::vector<std::thread> threads;
  std::atomic<int> mismatches{0};
  for (int t = 0; t < 4; ++t) {
    // The clone is made on this thread while the capture is built, so no thread touches source and
    // resetting it cannot race with box_clone. Each thread owns its clone.
    threads.emplace_back([clone = source->box_clone(), &bytes, &mismatches, t] {
      // The threads start at 0 to 3 and step by 4099, so their ranges begin at ever-changing
      // alignments. The condition keeps the last range whole.
      for (std::uint64_t at = static_cast<std::uint64_t>(t); at + 4096 <= bytes.size();
           at += 4099) {
        if (clone->read_range(at, at + 4096) != slice(bytes, at, at + 4096)) ++mismatches;
      }
    });
  }
  // The original may go away while the clones still read.
  source.reset();
  // The threads hold references to bytes and mismatches, so they must finish before the count is
  // read and before either goes away.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace tolvane::domain::vfs

namespace tolvane::domain::vfs {
namespace {

TEST(InMemoryRangeSources, CopyRangeChecksTheSameBounds) {
  const auto bytes = iota_bytes(300);
  const testing::TempFile file(bytes);
  auto map = platform::mmap::MemoryMap::map_file(file.path());
  ASSERT_TRUE(map.has_value());
  const MmapRangeSource mapped(MmapWindow(*map, 100, 200));
  const BytesRangeSource buffered(std::make_shared<const std::vector<std::uint8_t>>(bytes));
  EXPECT_TRUE(mapped.in_memory());
  EXPECT_TRUE(buffered.in_memory());

  std::vector<std::uint8_t> out(10);
  // Offset 90 plus 10 bytes ends exactly at the window's 100, which is the file's 190..200; from
  // 91 the copy would need one byte more.
  ASSERT_TRUE(mapped.copy_range(90, out).has_value());
  EXPECT_EQ(out, slice(bytes, 190, 200));
  EXPECT_EQ(mapped.copy_range(91, out).error().message, "range read beyond mmap bounds");
  // Adding 10 to kMax would wrap round to 9, which looks like a valid end, so the bounds check
  // must not rely on that sum.
  EXPECT_EQ(mapped.copy_range(kMax, out).error().message, "range read beyond mmap bounds");
  ASSERT_TRUE(buffered.copy_range(290, out).has_value());
  EXPECT_EQ(out, slice(bytes, 290, 300));
  EXPECT_EQ(buffered.copy_range(291, out).error().message, "range read beyond byte buffer bounds");
  // The same at kMax - 2, where the sum would wrap to 7.
  EXPECT_EQ(buffered.copy_range(kMax - 2, out).error().message,
            "range read beyond byte buffer bounds");
}

}  // namespace
}  // namespace tolvane::domain::vfs
