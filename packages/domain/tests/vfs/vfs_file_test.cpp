#include "domain/vfs/vfs_file.hpp"

#include <gtest/gtest.h>

#include "domain/testing/async_test_sources.hpp"
#include "domain/testing/temp_file.hpp"

namespace tolvane::domain::vfs {
namespace {

using testing::numbered_bytes;
using testing::PiecewiseReader;
using testing::run;
using testing::ScriptedSource;
using Bytes = std::vector<std::uint8_t>;

class VfsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    content_ = numbered_bytes(300);
    file_ = std::make_unique<testing::TempFile>(content_);
    auto map = platform::mmap::MemoryMap::map_file(file_->path());
    ASSERT_TRUE(map.has_value());
    map_ = std::move(*map);
  }

  VfsFile mmap_file(std::uint64_t start, std::uint64_t end) const {
    return VfsFile(VfsFile::Mmap{MmapWindow(map_, start, end)});
  }
  VfsFile stream_file(std::size_t piece, std::optional<std::size_t> fail_at = std::nullopt) const {
    return VfsFile(VfsFile::Stream{std::make_shared<LockedStream>(
        std::make_unique<PiecewiseReader>(content_, piece, fail_at))});
  }
  Bytes slice(std::size_t from, std::size_t to) const {
    return Bytes(content_.begin() + static_cast<std::ptrdiff_t>(from),
                 content_.begin() + static_cast<std::ptrdiff_t>(to));
  }

  Bytes content_;
  std::unique_ptr<testing::TempFile> file_;
  std::shared_ptr<const platform::mmap::MemoryMap> map_;
};

TEST_F(VfsFileTest, KnownLengthByForm) {
  EXPECT_EQ(mmap_file(100, 200).known_len(), 100u);
  EXPECT_EQ(mmap_file(150, 150).known_len(), 0u);
  EXPECT_EQ(VfsFile::from_vec(Bytes(42)).known_len(), 42u);
  EXPECT_EQ(stream_file(10).known_len(), std::nullopt);
  EXPECT_EQ(VfsFile(VfsFile::RandomAccess{std::make_shared<ScriptedSource>(content_)}).known_len(),
            std::nullopt);
}

TEST_F(VfsFileTest, FromVecKeepsTheVectorsStorage) {
  Bytes bytes = numbered_bytes(1000);
  const std::uint8_t* storage = bytes.data();
  const VfsFile file = VfsFile::from_vec(std::move(bytes));
  EXPECT_EQ(std::get<VfsFile::Bytes>(file.form()).data->data(), storage);
}

TEST_F(VfsFileTest, IntoRandomAccessSharesTheBytes) {
  auto mapped = mmap_file(100, 200).into_random_access();
  ASSERT_TRUE(mapped.has_value());
  auto* mmap_source = dynamic_cast<MmapSource*>(mapped->get());
  ASSERT_NE(mmap_source, nullptr);
  EXPECT_EQ(mmap_source->window().map(), map_);
  EXPECT_EQ(run((*mapped)->read_range(0, 100)), slice(100, 200));

  const VfsFile buffer = VfsFile::from_vec(numbered_bytes(10));
  const SharedBytes data = std::get<VfsFile::Bytes>(buffer.form()).data;
  auto buffered = VfsFile(buffer).into_random_access();
  ASSERT_TRUE(buffered.has_value());
  EXPECT_EQ(dynamic_cast<BytesSource&>(**buffered).bytes(), data);

  const auto remote = std::make_shared<ScriptedSource>(content_);
  auto same = VfsFile(VfsFile::RandomAccess{remote}).into_random_access();
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(same->get(), remote.get());

  auto stream = stream_file(10).into_random_access();
  ASSERT_FALSE(stream.has_value());
  EXPECT_EQ(stream.error().kind(), VfsErrorKind::RandomAccessNotSupported);
  EXPECT_EQ(stream.error().to_string(),
            "Random access not supported for: stream-backed VfsFile cannot be used as random "
            "access source");
}

TEST_F(VfsFileTest, ReadAllByForm) {
  EXPECT_EQ(run(VfsFile::read_all(mmap_file(100, 200))), slice(100, 200));
  EXPECT_EQ(run(VfsFile::read_all(mmap_file(0, 0))), Bytes{});
  EXPECT_EQ(run(VfsFile::read_all(VfsFile::from_vec(slice(5, 50)))), slice(5, 50));
  // Pieces of 7 bytes: the read goes on to the real end of the stream.
  EXPECT_EQ(run(VfsFile::read_all(stream_file(7))), content_);
  EXPECT_EQ(run(VfsFile::read_all(
                VfsFile(VfsFile::RandomAccess{std::make_shared<ScriptedSource>(content_)}))),
            content_);
}

TEST_F(VfsFileTest, ReadAllFailures) {
  const auto stream_error = run(VfsFile::read_all(stream_file(7, 3)));
  ASSERT_FALSE(stream_error.has_value());
  EXPECT_EQ(stream_error.error().message, "disk went away");

  auto no_size = std::make_shared<ScriptedSource>(content_);
  no_size->fail_size = true;
  const auto size_error = run(VfsFile::read_all(VfsFile(VfsFile::RandomAccess{no_size})));
  ASSERT_FALSE(size_error.has_value());
  EXPECT_EQ(size_error.error().kind, IoErrorKind::Other);
  EXPECT_EQ(size_error.error().message, "vfs error: URI not found: smb://nas/a.cbz");

  auto no_read = std::make_shared<ScriptedSource>(content_);
  no_read->fail_read = true;
  const auto read_error = run(VfsFile::read_all(VfsFile(VfsFile::RandomAccess{no_read})));
  ASSERT_FALSE(read_error.has_value());
  EXPECT_EQ(read_error.error().message, "vfs error: IO error: connection reset");
  EXPECT_EQ(no_read->requests(), (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 300}}));
}

TEST_F(VfsFileTest, InMemorySourcesRangeRules) {
  const MmapSource mapped(MmapWindow(map_, 100, 200));
  const BytesSource buffered(std::make_shared<const Bytes>(content_));
  EXPECT_EQ(run(mapped.size()), 100u);
  EXPECT_EQ(run(buffered.size()), 300u);

  struct Case {
    const RandomAccessSource* source;
    std::uint64_t start;
    std::uint64_t end;
    std::optional<Bytes> bytes;
    std::string_view error;
  };
  const Case cases[] = {
      {&mapped, 0, 100, slice(100, 200), ""},
      {&mapped, 100, 100, Bytes{}, ""},
      {&mapped, 0, 101, std::nullopt, "IO error: range read beyond mmap bounds"},
      {&mapped, 60, 50, std::nullopt, "IO error: invalid byte range 60..50: start after end"},
      {&buffered, 0, 300, content_, ""},
      {&buffered, 300, 300, Bytes{}, ""},
      {&buffered, 290, 301, std::nullopt, "IO error: range read beyond byte buffer bounds"},
      {&buffered, 9, 1, std::nullopt, "IO error: invalid byte range 9..1: start after end"},
  };
  for (const auto& c : cases) {
    // Read by a task, and at once: the same answer.
    auto now = c.source->read_range_now(c.start, c.end);
    ASSERT_TRUE(now.has_value()) << c.start << ".." << c.end;
    for (const auto& result : {run(c.source->read_range(c.start, c.end)), *now}) {
      if (c.bytes) {
        ASSERT_TRUE(result.has_value()) << c.start << ".." << c.end;
        EXPECT_EQ(*result, *c.bytes);
      } else {
        ASSERT_FALSE(result.has_value()) << c.start << ".." << c.end;
        EXPECT_EQ(result.error().to_string(), c.error);
      }
    }
  }
  // A source that has to be waited for reads only by a task.
  EXPECT_FALSE(ScriptedSource(content_).read_range_now(0, 1).has_value());
  // Failures leave the sources usable; close does nothing and succeeds.
  EXPECT_EQ(run(mapped.read_range(0, 1)), slice(100, 101));
  EXPECT_TRUE(run(mapped.close()).has_value());
  EXPECT_TRUE(run(buffered.close()).has_value());
}

TEST_F(VfsFileTest, StreamReadersTakeTurns) {
  // Two whole reads of one stream at once: the lock keeps them apart, so one gets everything
  // and the other finds the end.
  auto stream = std::make_shared<LockedStream>(std::make_unique<PiecewiseReader>(content_, 5));
  auto both = run([](std::shared_ptr<LockedStream> shared) -> Task<std::pair<Bytes, Bytes>> {
    auto& runtime = *platform::runtime::Runtime::current();
    auto first = runtime.spawn(read_stream_up_to(shared, 1000));
    auto second = runtime.spawn(read_stream_up_to(shared, 1000));
    auto a = co_await first.join();
    auto b = co_await second.join();
    co_return std::pair<Bytes, Bytes>(a.value().value(), b.value().value());
  }(stream));
  EXPECT_EQ(both.first.size() + both.second.size(), content_.size());
  EXPECT_TRUE(both.first == content_ || both.second == content_);
}

}  // namespace
}  // namespace tolvane::domain::vfs
