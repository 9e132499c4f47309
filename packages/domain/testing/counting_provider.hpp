/*
 * Wraps another provider and forwards its calls, first counting those that list, ask for metadata
 * or open. The two listing calls share one counter, and plain opens, opens with a size hint and
 * header reads share another, so a total does not tell which call was used. The counters sit in a
 * block of shared ownership, so a test that takes the pointer before handing the provider over can
 * go on reading them.
 */
#pragma once

// Test support: a provider that serves its scheme through another (a real one) and counts what
// it was asked, so that a test can tell what a piece of work read: listings, metadata, opens.

#include <atomic>
#include <cstdint>
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "domain/vfs/vfs_provider.hpp"

namespace tolvane::domain::testing {

class CountingProvider final : public vfs::VfsProvider {
 public:
  // Atomic so that calls made at the same time lose no increment. The const overrides can raise
  // them because constness stops at the shared pointer.
  struct Counts {
    std::atomic<std::size_t> lists{0};
    std::atomic<std::size_t> metadata{0};
    std::atomic<std::size_t> opens{0};
  };

  explicit CountingProvider(std::shared_ptr<vfs::VfsProvider> real)
      : real_(std::move(real)), counts_(std::make_shared<Counts>()) {}

  // Shared with the provider, which the registry owns.
  [[nodiscard]] const std::shared_ptr<Counts>& counts() const noexcept { return counts_; }

  std::string_view scheme() const override { return real_->scheme(); }
  platform::runtime::Task<vfs::VfsResult<std::vector<vfs::VfsUri>>> list(vfs::VfsUri uri) const override {
    // This is a plain function that hands on the real provider's task, so the count rises when the
    // call is made, whether or not the task later runs or succeeds.
    ++counts_->lists;
    return real_->list(std::move(uri));
  }
  bool preserves_order() const override { return real_->preserves_order(); }
  platform::runtime::Task<vfs::VfsResult<std::vector<std::pair<vfs::VfsUri, vfs::VfsMetadata>>>>
  list_with_metadata(vfs::VfsUri uri) const override {
    // One listing and no metadata, however many entries come back.
    ++counts_->lists;
    return real_->list_with_metadata(std::move(uri));
  }
  platform::runtime::Task<vfs::VfsResult<vfs::VfsMetadata>> metadata(vfs::VfsUri uri) const override {
    ++counts_->metadata;
    return real_->metadata(std::move(uri));
  }
  platform::runtime::Task<vfs::VfsResult<vfs::VfsFile>> open(vfs::VfsUri uri) const override {
    ++counts_->opens;
    return real_->open(std::move(uri));
  }
  platform::runtime::Task<vfs::VfsResult<vfs::VfsFile>> open_with_size_hint(
      vfs::VfsUri uri, std::optional<vfs::SizeHint> hint) const override {
    ++counts_->opens;
    return real_->open_with_size_hint(std::move(uri), hint);
  }
  platform::runtime::Task<vfs::VfsResult<std::vector<std::uint8_t>>> read_header(
      vfs::VfsUri uri, std::size_t max_bytes) const override {
    // A header read counts as one open, whatever the real provider does to serve it.
    ++counts_->opens;
    return real_->read_header(std::move(uri), max_bytes);
  }
  platform::runtime::Task<void> invalidate(vfs::VfsUri uri) const override {
    return real_->invalidate(std::move(uri));
  }
  bool can_handle(const vfs::VfsUri& uri) const override { return real_->can_handle(uri); }

 private:
  std::shared_ptr<vfs::VfsProvider> real_;
  std::shared_ptr<Counts> counts_;
};

}  // namespace tolvane::domain::testing
