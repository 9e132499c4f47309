#include "domain/vfs/async_range_source.hpp"

#include <gtest/gtest.h>

#include "domain/vfs/open_range_source.hpp"
#include "domain/vfs/random_access_reader.hpp"
#include "platform/runtime/runtime.hpp"
#include "domain/testing/async_test_sources.hpp"
#include "domain/testing/temp_file.hpp"

namespace tolvane::domain::vfs {
namespace {

using platform::runtime::spawn_blocking;
using testing::numbered_bytes;
using testing::PiecewiseReader;
using testing::run;
using testing::ScriptedSource;
using Bytes = std::vector<std::uint8_t>;

// What a blocking job saw of an AsyncRangeSource.
struct Seen {
  std::expected<std::uint64_t, IoError> len;
  std::expected<Bytes, IoError> range;
  std::expected<Bytes, IoError> reversed;
  std::expected<Bytes, IoError> past_end;
};

Seen use(const RangeSource& source) {
  return Seen{source.len(), source.read_range(10, 20), source.read_range(20, 10),
              source.read_range(90, 101)};
}

TEST(AsyncRangeSource, WorksFromTheBlockingPool) {
  const Bytes content = numbered_bytes(100);
  const auto remote = std::make_shared<ScriptedSource>(content);
  const AsyncRangeSource source(remote);

  const Seen seen = run([](const AsyncRangeSource* source) -> Task<Seen> {
    auto job = co_await spawn_blocking([source] { return use(*source->box_clone()); });
    co_return std::move(job.value());
  }(&source));

  EXPECT_EQ(seen.len, 100u);
  EXPECT_EQ(seen.range, Bytes(content.begin() + 10, content.begin() + 20));
  // Refused before the source is asked.
  ASSERT_FALSE(seen.reversed.has_value());
  EXPECT_EQ(seen.reversed.error().kind, IoErrorKind::InvalidInput);
  // A VfsError becomes an I/O error of kind Other carrying its display text.
  ASSERT_FALSE(seen.past_end.has_value());
  EXPECT_EQ(seen.past_end.error().kind, IoErrorKind::Other);
  EXPECT_EQ(seen.past_end.error().message, "IO error: range past the end");
  EXPECT_EQ(remote->requests(),
            (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{10, 20}, {90, 101}}));
}

TEST(AsyncRangeSource, AsksTheLengthOnceForItselfAndItsClones) {
  const auto remote = std::make_shared<ScriptedSource>(numbered_bytes(100));
  const AsyncRangeSource source(remote);
  auto lengths = [](const AsyncRangeSource* source, ScriptedSource* remote) -> Task<int> {
    auto job = co_await spawn_blocking([source, remote] {
      remote->fail_size = true;
      const bool failed = !source->len();  // a failure is not kept
      remote->fail_size = false;
      const std::unique_ptr<RangeSource> clone = source->box_clone();
      const bool all = failed && source->len() == 100u && source->len() == 100u &&
                       clone->len() == 100u;
      return all ? remote->size_requests.load() : -1;
    });
    co_return job.value();
  };
  EXPECT_EQ(run(lengths(&source, remote.get())), 2);
}

TEST(AsyncRangeSource, IsRefusedOnAWorkerThreadAndOutsideTheRuntime) {
  const auto remote = std::make_shared<ScriptedSource>(numbered_bytes(100));
  const AsyncRangeSource source(remote);

  // Straight inside a task: the worker is not blocked, the call fails at once.
  const Seen on_worker =
      run([](const AsyncRangeSource* source) -> Task<Seen> { co_return use(*source); }(&source));
  for (const auto* result : {&on_worker.range, &on_worker.past_end}) {
    ASSERT_FALSE(result->has_value());
    EXPECT_EQ(result->error().kind, IoErrorKind::Other);
    EXPECT_EQ(result->error().message, "refused to block a worker thread on a task");
  }
  ASSERT_FALSE(on_worker.len.has_value());

  const Seen outside = use(source);
  ASSERT_FALSE(outside.len.has_value());
  EXPECT_EQ(outside.len.error().message, "block_on_current called outside a runtime");
  EXPECT_TRUE(remote->requests().empty());
}

TEST(AsyncRangeSource, FeedsARandomAccessReaderOnTheBlockingPool) {
  const Bytes content = numbered_bytes(5000);
  const auto remote = std::make_shared<ScriptedSource>(content);
  const auto read = run([](std::shared_ptr<ScriptedSource> remote) -> Task<Bytes> {
    // Named first: g++ 12 destroys a capturing lambda twice when it is a temporary inside a
    // co_await expression.
    auto read_all = [remote]() -> Bytes {
      auto reader = RandomAccessReader::create(AsyncRangeSource(remote), 1024);
      Bytes all(6000);
      std::size_t total = 0;
      while (true) {
        auto got = reader->read(std::span(all).subspan(total, 100));
        if (!got || *got == 0) break;
        total += *got;
      }
      all.resize(total);
      return all;
    };
    auto job = co_await spawn_blocking(std::move(read_all));
    co_return std::move(job.value());
  }(remote));
  EXPECT_EQ(read, content);
  // 100-byte reads through a 1 KiB window: one request per window.
  EXPECT_EQ(remote->requests().size(), 5u);
}

class OpenRangeSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    content_ = numbered_bytes(300);
    file_ = std::make_unique<testing::TempFile>(content_);
    auto map = platform::mmap::MemoryMap::map_file(file_->path());
    ASSERT_TRUE(map.has_value());
    map_ = std::move(*map);
  }
  VfsFile stream(std::optional<std::size_t> fail_at = std::nullopt) const {
    return VfsFile(VfsFile::Stream{
        std::make_shared<LockedStream>(std::make_unique<PiecewiseReader>(content_, 64, fail_at))});
  }

  Bytes content_;
  std::unique_ptr<testing::TempFile> file_;
  std::shared_ptr<const platform::mmap::MemoryMap> map_;
};

TEST_F(OpenRangeSourceTest, RangeSourceForFileByForm) {
  auto mapped = range_source_for_file(VfsFile(VfsFile::Mmap{MmapWindow(map_, 100, 200)}));
  ASSERT_NE(dynamic_cast<MmapRangeSource*>(mapped.get()), nullptr);
  EXPECT_EQ(mapped->read_range(0, 3), Bytes(content_.begin() + 100, content_.begin() + 103));

  auto buffered = range_source_for_file(VfsFile::from_vec(content_));
  ASSERT_NE(dynamic_cast<BytesRangeSource*>(buffered.get()), nullptr);
  EXPECT_EQ(buffered->len(), 300u);

  auto remote = range_source_for_file(
      VfsFile(VfsFile::RandomAccess{std::make_shared<ScriptedSource>(content_)}));
  EXPECT_NE(dynamic_cast<AsyncRangeSource*>(remote.get()), nullptr);

  EXPECT_EQ(range_source_for_file(stream()), nullptr);
}

TEST_F(OpenRangeSourceTest, OpenRangeSourceReadsOnlyStreamsIntoMemory) {
  auto from_stream = run(open_range_source(stream()));
  ASSERT_TRUE(from_stream.has_value());
  EXPECT_EQ(from_stream->memory_bytes, 300u);
  ASSERT_NE(dynamic_cast<BytesRangeSource*>(from_stream->source.get()), nullptr);
  EXPECT_EQ(from_stream->source->read_range(0, 300), content_);

  auto from_map = run(open_range_source(VfsFile(VfsFile::Mmap{MmapWindow(map_, 0, 300)})));
  ASSERT_TRUE(from_map.has_value());
  EXPECT_EQ(from_map->memory_bytes, 0u);
  EXPECT_EQ(from_map->source->len(), 300u);

  auto from_buffer = run(open_range_source(VfsFile::from_vec(content_)));
  ASSERT_TRUE(from_buffer.has_value());
  EXPECT_EQ(from_buffer->memory_bytes, 0u);

  const auto broken = run(open_range_source(stream(2)));
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error(), VfsError::io(IoError::other("disk went away")));
}

}  // namespace
}  // namespace tolvane::domain::vfs
