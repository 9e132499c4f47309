#pragma once

// Test support for the MOBI parser and provider: the fixture folders, a byte source that counts
// and can slow down or fail its reads, a "mem" provider that serves in-memory books through such
// sources (or as streams), and a registry of local, ZIP, MOBI and mem.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "domain/vfs/async_byte_reader.hpp"
#include "domain/vfs/random_access_source.hpp"
#include "domain/vfs/vfs_registry.hpp"
#include "infrastructure/vfs/local_provider.hpp"
#include "infrastructure/vfs/mobi_provider.hpp"
#include "infrastructure/vfs/zip_provider.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/testing/files.hpp"

namespace tolvane::infrastructure::testing {

inline std::filesystem::path mobi_fixture(const std::string& name) {
  return std::filesystem::path(TOLVANE_MOBI_FIXTURES_DIR) / name;
}
inline std::filesystem::path calibre_fixture(const std::string& name) {
  return std::filesystem::path(TOLVANE_SOURCE_DIR) / "tests/fixtures/mobi/calibre" / name;
}

using platform::testing::file_bytes;

// The book with its minimum reader version set to `version`.
inline std::vector<std::uint8_t> with_min_version(std::vector<std::uint8_t> book,
                                                  std::uint32_t version) {
  const std::size_t record0 = (std::size_t{book[78]} << 24) | (std::size_t{book[79]} << 16) |
                              (std::size_t{book[80]} << 8) | book[81];
  for (int i = 0; i < 4; ++i) {
    book[record0 + 104 + i] = static_cast<std::uint8_t>(version >> (24 - 8 * i));
  }
  return book;
}

// Reads of 16 bytes or fewer (sniffs) in flight now and at most, over every source sharing it.
struct SniffGauge {
  std::atomic<int> now{0};
  std::atomic<int> most{0};

  void enter() {
    const int current = ++now;
    int seen = most.load();
    while (current > seen && !most.compare_exchange_weak(seen, current)) {
    }
  }
  void leave() { --now; }
};

// Serves bytes by ranges, each read after `delay`, counting reads and bytes, and its sniff-sized
// reads on `gauge`. A read starting at `fail_at` fails with Io "record unreadable".
class CountingSource final : public domain::vfs::RandomAccessSource {
 public:
  explicit CountingSource(std::shared_ptr<const std::vector<std::uint8_t>> bytes,
                          std::chrono::milliseconds delay = {},
                          std::optional<std::uint64_t> fail_at = std::nullopt,
                          std::shared_ptr<SniffGauge> gauge = std::make_shared<SniffGauge>())
      : bytes_(std::move(bytes)), delay_(delay), fail_at_(fail_at), gauge_(std::move(gauge)) {}

  platform::runtime::Task<std::expected<std::uint64_t, domain::vfs::VfsError>> size()
      const override {
    co_return bytes_->size();
  }

  platform::runtime::Task<std::expected<std::vector<std::uint8_t>, domain::vfs::VfsError>>
  read_range(std::uint64_t start, std::uint64_t end) const override {
    {
      std::lock_guard lock(mutex_);
      requests_.emplace_back(start, end);
    }
    bytes_read += end >= start ? end - start : 0;
    const bool sniff = end - start <= 16;
    if (sniff) gauge_->enter();
    struct Leave {
      SniffGauge* gauge;
      ~Leave() {
        if (gauge != nullptr) gauge->leave();
      }
    } leave{sniff ? gauge_.get() : nullptr};
    if (delay_.count() > 0) co_await platform::runtime::sleep_for(delay_);
    if (fail_at_ && start == *fail_at_) {
      co_return std::unexpected(
          domain::vfs::VfsError::io(domain::vfs::IoError::other("record unreadable")));
    }
    co_return co_await domain::vfs::BytesSource(bytes_).read_range(start, end);
  }

  [[nodiscard]] std::vector<std::pair<std::uint64_t, std::uint64_t>> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  [[nodiscard]] std::size_t read_count() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
  }

  mutable std::atomic<std::uint64_t> bytes_read{0};

 private:
  std::shared_ptr<const std::vector<std::uint8_t>> bytes_;
  std::chrono::milliseconds delay_;
  std::optional<std::uint64_t> fail_at_;
  std::shared_ptr<SniffGauge> gauge_;
  mutable std::mutex mutex_;
  mutable std::vector<std::pair<std::uint64_t, std::uint64_t>> requests_;
};

// Delivers its bytes front to back in pieces of 1000.
class MemoryStreamReader final : public domain::vfs::AsyncByteReader {
 public:
  explicit MemoryStreamReader(std::shared_ptr<const std::vector<std::uint8_t>> bytes)
      : bytes_(std::move(bytes)) {}
  platform::runtime::Task<std::expected<std::size_t, domain::vfs::IoError>> read(
      std::span<std::uint8_t> out) override {
    const std::size_t count = std::min({out.size(), std::size_t{1000}, bytes_->size() - offset_});
    std::copy_n(bytes_->begin() + static_cast<std::ptrdiff_t>(offset_), count, out.begin());
    offset_ += count;
    co_return count;
  }

 private:
  std::shared_ptr<const std::vector<std::uint8_t>> bytes_;
  std::size_t offset_ = 0;
};

// The provider of scheme "mem": mem:<name> opens the book added under that name, through a new
// CountingSource per open (kept in `sources`), or as a stream.
class MemoryBookProvider final : public domain::vfs::VfsProvider {
 public:
  enum class Form : std::uint8_t { kRandomAccess, kStream };
  struct Book {
    std::shared_ptr<const std::vector<std::uint8_t>> bytes;
    Form form = Form::kRandomAccess;
    std::chrono::milliseconds delay{};
    std::optional<std::uint64_t> fail_at;
  };

  void add(const std::string& name, Book book) {
    std::lock_guard lock(mutex_);
    books_[name] = std::move(book);
  }
  // The sources opened for `name`, oldest first.
  [[nodiscard]] std::vector<std::shared_ptr<CountingSource>> sources(const std::string& name) const {
    std::lock_guard lock(mutex_);
    auto found = sources_.find(name);
    return found == sources_.end() ? std::vector<std::shared_ptr<CountingSource>>{} : found->second;
  }
  [[nodiscard]] int opens() const { return opens_.load(); }

  // Shared by every source this provider opens.
  const std::shared_ptr<SniffGauge> gauge = std::make_shared<SniffGauge>();

  std::string_view scheme() const override { return "mem"; }
  platform::runtime::Task<domain::vfs::VfsResult<std::vector<domain::vfs::VfsUri>>> list(
      domain::vfs::VfsUri) const override {
    co_return std::vector<domain::vfs::VfsUri>{};
  }
  bool preserves_order() const override { return false; }
  platform::runtime::Task<domain::vfs::VfsResult<domain::vfs::VfsMetadata>> metadata(
      domain::vfs::VfsUri uri) const override {
    auto book = find(uri);
    if (!book) co_return std::unexpected(domain::vfs::VfsError::not_found(uri.to_string()));
    co_return domain::vfs::VfsMetadata{
        .size = book->bytes->size(), .modified = std::nullopt, .is_dir = false};
  }
  platform::runtime::Task<domain::vfs::VfsResult<domain::vfs::VfsFile>> open(
      domain::vfs::VfsUri uri) const override {
    ++opens_;
    auto book = find(uri);
    if (!book) co_return std::unexpected(domain::vfs::VfsError::not_found(uri.to_string()));
    if (book->form == Form::kStream) {
      co_return domain::vfs::VfsFile(domain::vfs::VfsFile::Stream{
          std::make_shared<domain::vfs::LockedStream>(
              std::make_unique<MemoryStreamReader>(book->bytes))});
    }
    auto source =
        std::make_shared<CountingSource>(book->bytes, book->delay, book->fail_at, gauge);
    {
      std::lock_guard lock(mutex_);
      sources_[uri.path].push_back(source);
    }
    co_return domain::vfs::VfsFile(domain::vfs::VfsFile::RandomAccess{std::move(source)});
  }
  bool can_handle(const domain::vfs::VfsUri& uri) const override { return uri.scheme == "mem"; }

 private:
  std::optional<Book> find(const domain::vfs::VfsUri& uri) const {
    std::lock_guard lock(mutex_);
    auto found = books_.find(uri.path);
    if (found == books_.end()) return std::nullopt;
    return found->second;
  }

  mutable std::mutex mutex_;
  std::map<std::string, Book> books_;
  mutable std::map<std::string, std::vector<std::shared_ptr<CountingSource>>> sources_;
  mutable std::atomic<int> opens_{0};
};

// A registry of its own: local, zip, mobi (over `cache`) and mem.
struct MobiRegistry {
  domain::vfs::VfsRegistry registry;
  std::shared_ptr<vfs::MobiCache> cache = vfs::make_mobi_cache();
  MemoryBookProvider* memory = nullptr;

  MobiRegistry() {
    registry.register_provider(std::make_unique<vfs::LocalProvider>());
    registry.register_provider(std::make_unique<vfs::ZipProvider>(vfs::make_zip_cache(), registry));
    registry.register_provider(std::make_unique<vfs::MobiProvider>(cache, registry));
    auto provider = std::make_unique<MemoryBookProvider>();
    memory = provider.get();
    registry.register_provider(std::move(provider));
  }

  [[nodiscard]] const vfs::MobiProvider& mobi() const {
    return static_cast<const vfs::MobiProvider&>(**registry.get_provider("mobi"));
  }

  // Adds `bytes` as mem:<name> and gives its container URI.
  domain::vfs::VfsUri add(
      const std::string& name, std::vector<std::uint8_t> bytes,
      MemoryBookProvider::Form form = MemoryBookProvider::Form::kRandomAccess,
      std::chrono::milliseconds delay = {}, std::optional<std::uint64_t> fail_at = std::nullopt) {
    memory->add(name, {std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes)), form,
                       delay, fail_at});
    return {"mem", name};
  }
};

}  // namespace tolvane::infrastructure::testing
