/*
 * Tests a reader that turns reads and seeks into range requests on a source. CountingRangeSource
 * records each request as a start and an exclusive end, so the tests check both the bytes
 * delivered and what they cost; its answer cap and failure setting produce short and failed
 * answers. Small reads go through one buffer that a seek keeps or drops, while reads of a window
 * or more bypass it. Tests with several phases clear the recorded requests in between, so order
 * matters within a test.
 */
#include "domain/vfs/random_access_reader.hpp"

#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "domain/testing/counting_range_source.hpp"

namespace tolvane::domain::vfs {
namespace {

using testing::CountingRangeSource;
using testing::pattern_byte;
using Requests = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kWindow = RandomAccessReader::kDefaultWindow;

RandomAccessReader make_reader(const CountingRangeSource& source,
                               std::size_t window = RandomAccessReader::kDefaultWindow) {
  auto reader = RandomAccessReader::create(source, window);
  // The ASSERT_ macros need a function that returns void, so this check has to be an EXPECT_.
  EXPECT_TRUE(reader.has_value());
  return std::move(*reader);
}

// Checks the first count bytes against the pattern at their absolute offset, so that bytes taken
// from the wrong place can be told from the right ones. It stops at the first difference, which
// keeps a mismatch in a buffer of several MiB to one message.
void expect_pattern(const std::vector<std::uint8_t>& bytes, std::uint64_t offset,
                    std::size_t count) {
  ASSERT_GE(bytes.size(), count);
  for (std::size_t i = 0; i < count; ++i) {
    if (bytes[i] != pattern_byte(offset + i)) {
      FAIL() << "byte " << i << " of a read at " << offset;
    }
  }
}

TEST(RandomAccessReader, SmallReadsCostOneWindowRequest) {
  CountingRangeSource source(10 * kMiB);
  RandomAccessReader reader = make_reader(source);
  EXPECT_EQ(reader.window(), 4194304u);
  // Creating the reader learns the length but requests no data.
  EXPECT_TRUE(source.requests().empty());

  std::vector<std::uint8_t> out(100);
  ASSERT_EQ(reader.read(out), 100u);
  expect_pattern(out, 0, 100);
  // The read wanted 100 bytes, but the request covers a whole window from the position.
  EXPECT_EQ(source.requests(), (Requests{{0, kWindow}}));

  // Reads that stay inside the first window cost nothing, seeks inside it neither.
  ASSERT_EQ(reader.read(out), 100u);
  expect_pattern(out, 100, 100);
  reader.seek(SeekFrom::start(kWindow - 100));
  ASSERT_EQ(reader.read(out), 100u);
  expect_pattern(out, kWindow - 100, 100);
  reader.seek(SeekFrom::start(5000));
  ASSERT_EQ(reader.read(out), 100u);
  expect_pattern(out, 5000, 100);
  EXPECT_EQ(source.requests().size(), 1u);

  // A read across the window's end takes its tail and refills once.
  reader.seek(SeekFrom::start(kWindow - 10));
  ASSERT_EQ(reader.read(out), 100u);
  expect_pattern(out, kWindow - 10, 100);
  // The second read took 10 bytes from the old window and 90 from the new one, which starts
  // exactly where the old one ended.
  EXPECT_EQ(source.requests(), (Requests{{0, kWindow}, {kWindow, 2 * kWindow}}));
}

TEST(RandomAccessReader, ReadsOfAWindowOrMoreGoDirect) {
  CountingRangeSource source(10 * kMiB);
  RandomAccessReader reader = make_reader(source);

  // 5 MiB asked at 6 MiB: the rest of the file, 4 MiB, in one direct request.
  std::vector<std::uint8_t> out(5 * kMiB);
  reader.seek(SeekFrom::start(6 * kMiB));
  ASSERT_EQ(reader.read(out), 4 * kMiB);
  expect_pattern(out, 6 * kMiB, 4 * kMiB);
  EXPECT_EQ(source.requests(), (Requests{{6 * kMiB, 10 * kMiB}}));
  // A direct read moves the position by what was delivered, 4 MiB, not by the 5 MiB asked for.
  EXPECT_EQ(reader.position(), 10 * kMiB);

  // Exactly the window size also bypasses the buffer, which stays as it was (the buffer's end
  // is a position that keeps it).
  source.clear_requests();
  std::vector<std::uint8_t> small(10);
  reader.seek(SeekFrom::start(0));
  ASSERT_EQ(reader.read(small), 10u);
  std::vector<std::uint8_t> whole(kWindow);
  reader.seek(SeekFrom::start(kWindow));
  ASSERT_EQ(reader.read(whole), kWindow);
  expect_pattern(whole, kWindow, kWindow);
  reader.seek(SeekFrom::start(20));
  ASSERT_EQ(reader.read(small), 10u);
  expect_pattern(small, 20, 10);
  // The first small read filled 0..kWindow and the large read went direct. The seek to 20 is
  // judged against the kept buffer, not against the position 2 * kWindow that the direct read
  // left, so the last read adds no request.
  EXPECT_EQ(source.requests(), (Requests{{0, kWindow}, {kWindow, 2 * kWindow}}));
}

TEST(RandomAccessReader, ShortAnswers) {
  CountingRangeSource source(10 * kMiB);
  RandomAccessReader reader = make_reader(source);

  // A direct read answered with 3 bytes fails.
  source.set_answer_cap(3);
  // 8 MiB is above the 4 MiB window, so this read goes direct, where anything less than the full
  // count is an error.
  std::vector<std::uint8_t> big(8 * kMiB);
  const auto direct = reader.read(big);
  ASSERT_FALSE(direct.has_value());
  EXPECT_EQ(direct.error().kind, IoErrorKind::UnexpectedEof);
  EXPECT_EQ(direct.error().message, "source returned a short range read");

  // A buffered read answered short gives what came and reads on at the next call.
  source.clear_requests();
  reader.seek(SeekFrom::start(0));
  std::vector<std::uint8_t> out(10);
  // A single read keeps refilling until its 10 bytes are there. With 3 bytes per answer it takes
  // 3, 3, 3 and then 1, and each refill asks for a full window from the point reached: 0, 3, 6 and
  // 9.
  ASSERT_EQ(reader.read(out), 10u);
  expect_pattern(out, 0, 10);
  EXPECT_EQ(source.requests(),
            (Requests{{0, kWindow}, {3, 3 + kWindow}, {6, 6 + kWindow}, {9, 9 + kWindow}}));

  // An empty answer ends a buffered read with the bytes copied so far.
  source.set_answer_cap(0);
  reader.seek(SeekFrom::start(100));
  ASSERT_EQ(reader.read(out), 0u);
  source.set_answer_cap(4);
  reader.seek(SeekFrom::start(200));
  std::vector<std::uint8_t> partial(10);
  source.clear_requests();
  // Asking for exactly the 4 bytes the source will give leaves nothing buffered at 204. The next
  // read must refill, gets an empty answer and returns 0 instead of an error, with the position
  // unmoved.
  ASSERT_EQ(reader.read(std::span(partial).first(4)), 4u);
  source.set_answer_cap(0);
  ASSERT_EQ(reader.read(partial), 0u);
  EXPECT_EQ(reader.position(), 204u);
}

TEST(RandomAccessReader, SourceErrorsEndTheRead) {
  CountingRangeSource source(100);
  RandomAccessReader reader = make_reader(source);
  source.set_failure(IoError::other("connection reset"));
  std::vector<std::uint8_t> out(10);
  const auto result = reader.read(out);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "connection reset");
  // A failed read leaves the position where it was, so the same read can be made again.
  EXPECT_EQ(reader.position(), 0u);
}

TEST(RandomAccessReader, TheEndIsNeverReadPast) {
  CountingRangeSource source(1000);
  RandomAccessReader reader = make_reader(source);
  EXPECT_EQ(reader.length(), 1000u);

  // The refill stops at the length; the read gives what is left.
  reader.seek(SeekFrom::start(990));
  std::vector<std::uint8_t> out(100);
  ASSERT_EQ(reader.read(out), 10u);
  expect_pattern(out, 990, 10);
  EXPECT_EQ(source.requests(), (Requests{{990, 1000}}));

  // At and past the end a read gives 0 without asking the source.
  source.clear_requests();
  ASSERT_EQ(reader.read(out), 0u);
  // A seek may go past the end and is not cut to the length; it is the read there that gives 0.
  EXPECT_EQ(reader.seek(SeekFrom::end(5)), 1005u);
  ASSERT_EQ(reader.read(out), 0u);
  ASSERT_EQ(reader.read(std::span<std::uint8_t>()), 0u);
  EXPECT_TRUE(source.requests().empty());
}

TEST(RandomAccessReader, SeekRules) {
  CountingRangeSource source(10 * kMiB);
  RandomAccessReader reader = make_reader(source);
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();

  // The position is set to from before target is applied, which matters for the targets relative
  // to the current position.
  struct Case {
    SeekFrom target;
    std::uint64_t from;
    std::uint64_t expected;
  };
  // Results outside the 64-bit range are held at its limits: 10 back from 4 gives 0, and the
  // largest forward step from kMax - 3 gives kMax rather than wrapping to a small number.
  const Case cases[] = {
      {SeekFrom::start(123), 0, 123},
      {SeekFrom::current(-10), 4, 0},
      {SeekFrom::current(10), 4, 14},
      {SeekFrom::end(-1), 0, 10 * kMiB - 1},
      {SeekFrom::end(5), 0, 10 * kMiB + 5},
      {SeekFrom::end(kMin), 0, 0},
      {SeekFrom::current(std::numeric_limits<std::int64_t>::max()), kMax - 3, kMax},
      {SeekFrom::start(kMax), 0, kMax},
  };
  for (const auto& c : cases) {
    reader.seek(SeekFrom::start(c.from));
    EXPECT_EQ(reader.seek(c.target), c.expected);
    EXPECT_EQ(reader.position(), c.expected);
  }
  // Seeking alone asks nothing of the source, even when it drops the buffer.
  EXPECT_TRUE(source.requests().empty());
}

TEST(RandomAccessReader, SeekingToTheBufferEndKeepsItOneFurtherDropsIt) {
  CountingRangeSource source(10 * kMiB);
  // A window of 1000 puts the buffer's edges at round offsets.
  RandomAccessReader reader = make_reader(source, 1000);
  std::vector<std::uint8_t> out(10);
  reader.seek(SeekFrom::start(2000));
  ASSERT_EQ(reader.read(out), 10u);  // buffer 2000..3000

  // At the buffer's end the buffer is kept; the next read refills from there.
  reader.seek(SeekFrom::start(3000));
  reader.seek(SeekFrom::start(2500));
  ASSERT_EQ(reader.read(out), 10u);
  expect_pattern(out, 2500, 10);
  EXPECT_EQ(source.requests(), (Requests{{2000, 3000}}));

  // One byte past it the buffer is dropped: going back costs a new request.
  reader.seek(SeekFrom::start(3001));
  reader.seek(SeekFrom::start(2500));
  ASSERT_EQ(reader.read(out), 10u);
  expect_pattern(out, 2500, 10);
  EXPECT_EQ(source.requests(), (Requests{{2000, 3000}, {2500, 3500}}));

  // Before the buffer's start likewise; rewinding to 0 keeps a buffer that starts at 0.
  reader.seek(SeekFrom::start(2499));
  reader.seek(SeekFrom::start(2500));
  ASSERT_EQ(reader.read(out), 10u);
  EXPECT_EQ(source.requests().size(), 3u);
  // Position 0 lies outside 2500..3500, so this rewind drops the buffer and the read makes the
  // fourth request, 0..1000. The rewind from 500 stays inside that buffer and costs nothing.
  reader.rewind();
  ASSERT_EQ(reader.read(out), 10u);
  reader.seek(SeekFrom::start(500));
  reader.rewind();
  ASSERT_EQ(reader.read(out), 10u);
  expect_pattern(out, 0, 10);
  EXPECT_EQ(source.requests().size(), 4u);
}

TEST(RandomAccessReader, WindowParameterAndKnownLength) {
  CountingRangeSource source(100);
  // This constructor takes the length from the caller: 50 stands in place of the source's 100. The
  // reader works on a clone, yet its requests show up in source, so clones share the record.
  RandomAccessReader reader(std::shared_ptr<const RangeSource>(source.box_clone()), 50, 16);
  EXPECT_EQ(reader.length(), 50u);
  std::vector<std::uint8_t> out(8);
  ASSERT_EQ(reader.read(out), 8u);
  // 16 or more bytes go direct; nothing past the given length is asked for.
  std::vector<std::uint8_t> big(64);
  // 42 bytes remain between 8 and 50. The first 8 come from the buffer 0..16; the other 34 are
  // more than the window of 16, so they are read direct as 16..50.
  ASSERT_EQ(reader.read(big), 42u);
  expect_pattern(big, 8, 42);
  EXPECT_EQ(source.requests(), (Requests{{0, 16}, {16, 50}}));
}

TEST(RandomAccessReader, MakingFailsWithTheSourcesLengthError) {
  // Only the length fails here; read_range would succeed with no bytes, so an error from create
  // must come from len.
  class NoLength final : public RangeSource {
   public:
    std::expected<std::uint64_t, IoError> len() const override {
      return std::unexpected(IoError::other("stat failed"));
    }
    std::expected<std::vector<std::uint8_t>, IoError> read_range(std::uint64_t,
                                                                 std::uint64_t) const override {
      return std::vector<std::uint8_t>{};
    }
    std::unique_ptr<RangeSource> box_clone() const override { return std::make_unique<NoLength>(); }
  };
  const auto reader = RandomAccessReader::create(NoLength{});
  ASSERT_FALSE(reader.has_value());
  EXPECT_EQ(reader.error().message, "stat failed");
}

}  // namespace
}  // namespace tolvane::domain::vfs

namespace tolvane::domain::vfs {
namespace {

TEST(RandomAccessReaderInMemory, CopiesStraightFromTheSource) {
  auto bytes = std::make_shared<std::vector<std::uint8_t>>(3 * kMiB + 17);
  for (std::size_t i = 0; i < bytes->size(); ++i) (*bytes)[i] = testing::pattern_byte(i);
  const BytesRangeSource source(bytes);
  auto reader = RandomAccessReader::create(source);
  ASSERT_TRUE(reader.has_value());

  // Sizes below, at and above the window all come back whole and in order.
  std::uint64_t at = 0;
  for (const std::size_t size : {1u, 100u, 65536u, 4194304u, 7u}) {
    std::vector<std::uint8_t> out(size);
    const auto read = reader->read(out);
    ASSERT_TRUE(read.has_value());
    // The buffer holds 3145745 bytes and the first three reads take 65637, so the 4194304-byte
    // read gets the remaining 3080108 and the 7-byte read after it gets 0.
    const std::size_t expected = std::min<std::uint64_t>(size, bytes->size() - at);
    ASSERT_EQ(*read, expected);
    expect_pattern(out, at, expected);
    at += expected;
  }
  EXPECT_EQ(reader->position(), bytes->size());
  std::vector<std::uint8_t> out(10);
  EXPECT_EQ(reader->read(out), 0u);
  reader->seek(SeekFrom::end(-4));
  ASSERT_EQ(reader->read(out), 4u);
  expect_pattern(out, bytes->size() - 4, 4);
}

TEST(RandomAccessReaderInMemory, ALengthBeyondTheSourceFailsInsteadOfReadingPastIt) {
  const auto bytes = std::make_shared<const std::vector<std::uint8_t>>(100, std::uint8_t{7});
  // The stated length of 200 is twice what the buffer holds. A read of 150 passes the reader's own
  // limit, so the source's bounds check must catch it. The whole read then fails instead of giving
  // the first 100 bytes.
  RandomAccessReader reader(std::make_shared<BytesRangeSource>(bytes), 200);
  std::vector<std::uint8_t> out(150);
  const auto read = reader.read(out);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().message, "range read beyond byte buffer bounds");
  EXPECT_EQ(reader.position(), 0u);
}

TEST(RangeSourceCopyRange, TheDefaultWantsExactlyTheAskedCount) {
  CountingRangeSource source(1000);
  std::vector<std::uint8_t> out(10);
  // The span's size is the count: 10 bytes from 990 end exactly at the length of 1000.
  ASSERT_TRUE(source.copy_range(990, out).has_value());
  expect_pattern(out, 990, 10);
  EXPECT_FALSE(source.in_memory());
  // A short answer is an error here, unlike in the reader's buffered reads, which ask again for
  // the rest.
  source.set_answer_cap(3);
  const auto short_answer = source.copy_range(0, out);
  ASSERT_FALSE(short_answer.has_value());
  EXPECT_EQ(short_answer.error().message, "source returned a short range read");
}

}  // namespace
}  // namespace tolvane::domain::vfs
