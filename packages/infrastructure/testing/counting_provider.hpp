#pragma once

// Test support: a real network provider with every range source it opens counted, registered in
// its place, so that tests see how many sizes and ranges (and bytes) the archive readers ask of
// the server.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "domain/vfs/random_access_source.hpp"
#include "domain/vfs/vfs_file.hpp"
#include "domain/vfs/vfs_provider.hpp"
#include "domain/vfs/vfs_registry.hpp"

namespace tolvane::infrastructure::vfs::testing {

struct RequestCounts {
  std::atomic<int> sizes{0};
  std::atomic<int> ranges{0};
  std::atomic<std::uint64_t> bytes{0};

  void reset() {
    sizes = 0;
    ranges = 0;
    bytes = 0;
  }
};

class CountingRemoteSource final : public domain::vfs::RandomAccessSource {
 public:
  CountingRemoteSource(std::shared_ptr<domain::vfs::RandomAccessSource> inner,
                       RequestCounts& counts)
      : inner_(std::move(inner)), counts_(counts) {}
  domain::vfs::Task<std::expected<std::uint64_t, domain::vfs::VfsError>> size() const override {
    ++counts_.sizes;
    co_return co_await inner_->size();
  }
  domain::vfs::Task<std::expected<std::vector<std::uint8_t>, domain::vfs::VfsError>> read_range(
      std::uint64_t start, std::uint64_t end) const override {
    ++counts_.ranges;
    auto bytes = co_await inner_->read_range(start, end);
    if (bytes) counts_.bytes += bytes->size();
    co_return bytes;
  }

 private:
  std::shared_ptr<domain::vfs::RandomAccessSource> inner_;
  RequestCounts& counts_;
};

// `Real` (a provider whose files are random-access), its sources counted into `counts`.
template <class Real>
class CountingProvider final : public domain::vfs::VfsProvider {
 public:
  // `args` make the real provider.
  template <class... Args>
  explicit CountingProvider(RequestCounts& counts, Args&&... args)
      : real_(std::forward<Args>(args)...), counts_(counts) {}
  std::string_view scheme() const override { return real_.scheme(); }
  bool preserves_order() const override { return real_.preserves_order(); }
  bool can_handle(const domain::vfs::VfsUri& uri) const override { return real_.can_handle(uri); }
  domain::vfs::Task<domain::vfs::VfsResult<std::vector<domain::vfs::VfsUri>>> list(
      domain::vfs::VfsUri uri) const override {
    return real_.list(std::move(uri));
  }
  domain::vfs::Task<domain::vfs::VfsResult<domain::vfs::VfsMetadata>> metadata(
      domain::vfs::VfsUri uri) const override {
    return real_.metadata(std::move(uri));
  }
  domain::vfs::Task<domain::vfs::VfsResult<domain::vfs::VfsFile>> open(
      domain::vfs::VfsUri uri) const override {
    auto file = co_await real_.open(std::move(uri));
    if (!file) co_return file;
    auto source = std::move(*file).into_random_access();
    if (!source) co_return std::unexpected(std::move(source.error()));
    co_return domain::vfs::VfsFile(domain::vfs::VfsFile::RandomAccess{
        std::make_shared<CountingRemoteSource>(std::move(*source), counts_)});
  }

 private:
  Real real_;
  RequestCounts& counts_;
};

// The whole content of the file at `uri`, opened through `opener` (a registry or a provider).
template <class Opener>
domain::vfs::Task<domain::vfs::VfsResult<std::vector<std::uint8_t>>> read_through(
    const Opener& opener, domain::vfs::VfsUri uri) {
  auto file = co_await opener.open(std::move(uri));
  if (!file) co_return std::unexpected(std::move(file.error()));
  auto bytes = co_await domain::vfs::VfsFile::read_all(std::move(*file));
  if (!bytes) co_return std::unexpected(domain::vfs::VfsError::io(std::move(bytes.error())));
  co_return std::move(*bytes);
}

// The names of the page images of the archive `book`, listed through `registry`; none when the
// listing fails.
inline domain::vfs::Task<std::vector<std::string>> page_names(
    const domain::vfs::VfsRegistry& registry, domain::vfs::VfsUri book) {
  auto listed = co_await registry.list(domain::vfs::VfsUri::zip_root(book));
  std::vector<std::string> names;
  if (!listed) co_return names;
  for (const domain::vfs::VfsUri& member : *listed) {
    if (member.is_image()) names.emplace_back(member.file_name().value_or(""));
  }
  co_return names;
}

// Reads each page of `names` through `remote` (the page on the server) and checks it against
// `local` (the same page from the local copy): a cold page costs at most two ranges.
template <class Remote, class Local>
void expect_cold_pages_match(const std::vector<std::string>& names, const RequestCounts& counts,
                             Remote remote, Local local) {
  for (const std::string& name : names) {
    const int before = counts.ranges;
    auto cold = remote(name);
    ASSERT_TRUE(cold) << name << ": " << cold.error().to_string();
    EXPECT_LE(counts.ranges - before, 2) << name;
    auto expected = local(name);
    ASSERT_TRUE(expected);
    EXPECT_EQ(*cold, *expected) << name;
  }
}

// Reads each page of `names` again through `remote`: with the archive's index cached, at most one
// range a page.
template <class Remote>
void expect_warm_pages_cost_one_range(const std::vector<std::string>& names,
                                      const RequestCounts& counts, Remote remote) {
  for (const std::string& name : names) {
    const int before = counts.ranges;
    ASSERT_TRUE(remote(name)) << name;
    EXPECT_LE(counts.ranges - before, 1) << name;
  }
}

// Reads pages of an archive inside an archive on the server through `remote` (a page by name)
// and checks them against `local` (the same page of the local copy): the first page reads the
// outer index and the inner archive (at most four ranges), and later pages come from memory.
template <class Remote, class Local>
void expect_inner_archive_read_once(const RequestCounts& counts, Remote remote, Local local) {
  auto first = remote("001.jpg");
  ASSERT_TRUE(first) << first.error().to_string();
  const int after_first = counts.ranges;
  const std::uint64_t bytes_after_first = counts.bytes;
  EXPECT_LE(after_first, 4);
  for (const char* name : {"002.jpg", "003.jpg", "001.jpg"}) {
    auto bytes = remote(name);
    ASSERT_TRUE(bytes) << name;
    auto expected = local(name);
    ASSERT_TRUE(expected);
    EXPECT_EQ(*bytes, *expected) << name;
  }
  EXPECT_EQ(counts.ranges, after_first);
  EXPECT_EQ(counts.bytes, bytes_after_first);
}

}  // namespace tolvane::infrastructure::vfs::testing
