#include "domain/vfs/vfs_provider.hpp"

#include <map>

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

// A provider with only the required operations, answering from tables; it counts its opens.
class TableProvider final : public VfsProvider {
 public:
  std::string_view scheme() const override { return "table"; }
  bool preserves_order() const override { return false; }
  bool can_handle(const VfsUri& uri) const override { return uri.scheme == scheme(); }

  Task<VfsResult<std::vector<VfsUri>>> list(VfsUri uri) const override {
    const auto found = children.find(uri.path);
    if (found == children.end()) co_return std::unexpected(VfsError::not_found(uri.to_string()));
    co_return found->second;
  }
  Task<VfsResult<VfsMetadata>> metadata(VfsUri uri) const override {
    const auto found = metadata_of.find(uri.path);
    if (found == metadata_of.end()) {
      co_return std::unexpected(VfsError::permission_denied(uri.to_string()));
    }
    co_return found->second;
  }
  Task<VfsResult<VfsFile>> open(VfsUri uri) const override {
    ++opens;
    const auto found = files.find(uri.path);
    if (found == files.end()) co_return std::unexpected(VfsError::not_found(uri.to_string()));
    co_return found->second();
  }

  std::map<std::string, std::vector<VfsUri>> children;
  std::map<std::string, VfsMetadata> metadata_of;
  std::map<std::string, std::function<VfsFile()>> files;
  mutable int opens = 0;
};

VfsUri table(std::string path) {
  return VfsUri{"table", std::move(path)};
}

TEST(VfsProviderDefaults, ListWithMetadata) {
  TableProvider provider;
  provider.children["/empty"] = {};
  provider.children["/dir"] = {table("/dir/a"), table("/dir/b")};
  provider.children["/bad"] = {table("/dir/a"), table("/missing"), table("/dir/b")};
  provider.metadata_of["/dir/a"] = VfsMetadata{10, std::nullopt, false};
  provider.metadata_of["/dir/b"] = VfsMetadata{0, std::nullopt, true};

  EXPECT_TRUE(run(provider.list_with_metadata(table("/empty")))->empty());

  const auto listed = run(provider.list_with_metadata(table("/dir")));
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0], std::pair(table("/dir/a"), VfsMetadata{10, std::nullopt, false}));
  EXPECT_EQ((*listed)[1], std::pair(table("/dir/b"), VfsMetadata{0, std::nullopt, true}));

  // The first failing child ends it with that child's error and no pairs.
  const auto failed = run(provider.list_with_metadata(table("/bad")));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), VfsError::permission_denied("table:/missing"));

  const auto missing = run(provider.list_with_metadata(table("/nowhere")));
  EXPECT_EQ(missing.error(), VfsError::not_found("table:/nowhere"));
}

TEST(VfsProviderDefaults, OpenWithSizeHintIgnoresTheHint) {
  TableProvider provider;
  provider.files["/a.jpg"] = [] { return VfsFile::from_vec({1, 2, 3}); };
  auto opened = run(provider.open_with_size_hint(table("/a.jpg"), SizeHint{800, 600}));
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(opened->known_len(), 3u);
  EXPECT_EQ(provider.opens, 1);
  EXPECT_EQ(run(provider.open_with_size_hint(table("/b"), std::nullopt)).error(),
            VfsError::not_found("table:/b"));
  run(provider.invalidate(table("/a.jpg")));
}

TEST(VfsProviderDefaults, ReadHeaderByForm) {
  const Bytes content = numbered_bytes(300);
  const testing::TempFile file(content);
  auto map = platform::mmap::MemoryMap::map_file(file.path());
  ASSERT_TRUE(map.has_value());
  auto remote = std::make_shared<ScriptedSource>(Bytes(content.begin(), content.begin() + 100));

  TableProvider provider;
  provider.files["/bytes100"] = [&] {
    return VfsFile::from_vec(Bytes(content.begin(), content.begin() + 100));
  };
  provider.files["/window"] = [&] { return VfsFile(VfsFile::Mmap{MmapWindow(*map, 100, 200)}); };
  provider.files["/stream"] = [&] {
    return VfsFile(VfsFile::Stream{
        std::make_shared<LockedStream>(std::make_unique<PiecewiseReader>(content, 7))});
  };
  provider.files["/remote"] = [&] { return VfsFile(VfsFile::RandomAccess{remote}); };

  const auto part = [&](std::size_t from, std::size_t to) {
    return Bytes(content.begin() + static_cast<std::ptrdiff_t>(from),
                 content.begin() + static_cast<std::ptrdiff_t>(to));
  };
  struct Case {
    std::string path;
    std::size_t limit;
    Bytes expected;
  };
  const Case cases[] = {
      {"/bytes100", 0, {}},
      {"/bytes100", 8192, part(0, 100)},
      {"/bytes100", 10, part(0, 10)},
      // A window is read from its start and never past its end.
      {"/window", 8192, part(100, 200)},
      {"/window", 50, part(100, 150)},
      // A stream delivering 7 bytes per read is read on to the limit or its end.
      {"/stream", 8192, content},
      {"/stream", 20, part(0, 20)},
      {"/stream", 0, {}},
      // A source is asked for at most its size, so a short file comes back whole.
      {"/remote", 8192, part(0, 100)},
      {"/remote", 30, part(0, 30)},
  };
  for (const auto& c : cases) {
    const auto head = run(provider.read_header(table(c.path), c.limit));
    ASSERT_TRUE(head.has_value()) << c.path << " " << c.limit << ": " << head.error().to_string();
    EXPECT_EQ(*head, c.expected) << c.path << " " << c.limit;
  }
  EXPECT_EQ(remote->requests(),
            (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 100}, {0, 30}}));
}

TEST(VfsProviderDefaults, ReadHeaderErrors) {
  auto no_size = std::make_shared<ScriptedSource>(numbered_bytes(10));
  no_size->fail_size = true;
  auto no_read = std::make_shared<ScriptedSource>(numbered_bytes(10));
  no_read->fail_read = true;
  TableProvider provider;
  provider.files["/no-size"] = [&] { return VfsFile(VfsFile::RandomAccess{no_size}); };
  provider.files["/no-read"] = [&] { return VfsFile(VfsFile::RandomAccess{no_read}); };
  provider.files["/broken-stream"] = [] {
    return VfsFile(VfsFile::Stream{std::make_shared<LockedStream>(
        std::make_unique<PiecewiseReader>(numbered_bytes(100), 7, 2))});
  };

  struct Case {
    std::string path;
    VfsError error;
  };
  const Case cases[] = {
      {"/missing", VfsError::not_found("table:/missing")},
      {"/no-size", VfsError::not_found("smb://nas/a.cbz")},
      {"/no-read", VfsError::io(IoError::other("connection reset"))},
      {"/broken-stream", VfsError::io(IoError::other("disk went away"))},
  };
  for (const auto& c : cases) {
    const auto head = run(provider.read_header(table(c.path), 8192));
    ASSERT_FALSE(head.has_value()) << c.path;
    EXPECT_EQ(head.error(), c.error) << c.path << ": " << head.error().to_string();
  }
}

}  // namespace
}  // namespace tolvane::domain::vfs
