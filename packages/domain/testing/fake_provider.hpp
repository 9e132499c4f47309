#pragma once

// Test support: a VFS provider over an in-memory tree, under any scheme, that counts what it is
// asked. Paths are the URIs' path texts; a folder's children are the entries whose path is the
// folder's path, one "/" (none when the folder's path already ends in '/') and one more name,
// listed in the order they were added. Adding a file adds its missing parent folders.
//
// Per path it can wait before answering (latency, on the runtime's timer, so tasks overlap) and
// fail every operation, or one kind of operation, with a given error. It counts the operations
// per path (all together and by kind), the bytes handed out, the most operations waiting out their
// latency at once, the size hints given to `open_with_size_hint` and the limits given to
// `read_header`.
//
// Thread-safe; set it up before handing it to a registry.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "domain/vfs/vfs_provider.hpp"
#include "platform/runtime/runtime.hpp"

namespace tolvane::domain::testing {

// The operations the fake counts and can fail one by one; `open` counts as `open_with_size_hint`
// and `list_with_metadata` as `list`.
enum class FakeOperation : std::uint8_t { kList, kMetadata, kOpen, kReadHeader };

class FakeProvider final : public vfs::VfsProvider {
 public:
  using Duration = std::chrono::steady_clock::duration;

  explicit FakeProvider(std::string scheme, bool preserves_order = false)
      : scheme_(std::move(scheme)), preserves_order_(preserves_order) {}

  void add_file(const std::string& path, std::vector<std::uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    add_parents_locked(path);
    put_locked(path, Node{.is_dir = false, .bytes = std::move(bytes)});
  }
  void add_dir(const std::string& path) {
    std::lock_guard lock(mutex_);
    add_parents_locked(path);
    put_locked(path, Node{.is_dir = true, .bytes = {}});
  }
  // Every operation on `path` waits this long first.
  void set_latency(const std::string& path, Duration latency) {
    std::lock_guard lock(mutex_);
    latency_[path] = latency;
  }
  // Every operation on a path without its own latency waits this long first.
  void set_default_latency(Duration latency) {
    std::lock_guard lock(mutex_);
    default_latency_ = latency;
  }
  // Every operation on `path` fails with `error` (after its latency).
  void fail(const std::string& path, vfs::VfsError error) {
    std::lock_guard lock(mutex_);
    failures_.insert_or_assign(path, std::move(error));
  }
  // Only `operation` on `path` fails with `error`; the others answer.
  void fail_only(const std::string& path, FakeOperation operation, vfs::VfsError error) {
    std::lock_guard lock(mutex_);
    operation_failures_.insert_or_assign({path, operation}, std::move(error));
  }

  [[nodiscard]] std::size_t calls(const std::string& path) const {
    std::lock_guard lock(mutex_);
    const auto it = calls_.find(path);
    return it == calls_.end() ? 0 : it->second;
  }
  [[nodiscard]] std::size_t calls(const std::string& path, FakeOperation operation) const {
    std::lock_guard lock(mutex_);
    const auto it = operation_calls_.find({path, operation});
    return it == operation_calls_.end() ? 0 : it->second;
  }
  [[nodiscard]] std::size_t total_calls() const {
    std::lock_guard lock(mutex_);
    std::size_t total = 0;
    for (const auto& [path, count] : calls_) total += count;
    return total;
  }
  [[nodiscard]] std::uint64_t bytes_handed_out() const {
    std::lock_guard lock(mutex_);
    return bytes_;
  }
  [[nodiscard]] std::size_t most_in_flight() const {
    std::lock_guard lock(mutex_);
    return most_in_flight_;
  }
  [[nodiscard]] std::vector<std::optional<vfs::SizeHint>> hints() const {
    std::lock_guard lock(mutex_);
    return hints_;
  }
  [[nodiscard]] std::vector<std::size_t> header_limits() const {
    std::lock_guard lock(mutex_);
    return header_limits_;
  }

  [[nodiscard]] std::string_view scheme() const override { return scheme_; }
  [[nodiscard]] bool preserves_order() const override { return preserves_order_; }
  [[nodiscard]] bool can_handle(const vfs::VfsUri& uri) const override {
    return uri.scheme == scheme_;
  }

  [[nodiscard]] vfs::Task<vfs::VfsResult<std::vector<vfs::VfsUri>>> list(
      vfs::VfsUri uri) const override {
    auto node = co_await enter(uri.path, FakeOperation::kList);
    if (!node) co_return std::unexpected(std::move(node.error()));
    if (!node->is_dir) co_return std::unexpected(vfs::VfsError::not_a_directory(uri.redacted()));
    std::vector<vfs::VfsUri> children;
    std::lock_guard lock(mutex_);
    for (const std::string* path : children_locked(uri.path)) {
      children.push_back(vfs::VfsUri{scheme_, *path});
    }
    co_return children;
  }

  // One operation, as the network providers answer a listing with its metadata in one reply.
  [[nodiscard]] vfs::Task<vfs::VfsResult<std::vector<std::pair<vfs::VfsUri, vfs::VfsMetadata>>>>
  list_with_metadata(vfs::VfsUri uri) const override {
    auto node = co_await enter(uri.path, FakeOperation::kList);
    if (!node) co_return std::unexpected(std::move(node.error()));
    if (!node->is_dir) co_return std::unexpected(vfs::VfsError::not_a_directory(uri.redacted()));
    std::vector<std::pair<vfs::VfsUri, vfs::VfsMetadata>> entries;
    std::lock_guard lock(mutex_);
    for (const std::string* path : children_locked(uri.path)) {
      const Node& child = nodes_.at(*path);
      entries.emplace_back(
          vfs::VfsUri{scheme_, *path},
          vfs::VfsMetadata{.size = child.bytes.size(), .modified = {}, .is_dir = child.is_dir});
    }
    co_return entries;
  }

  [[nodiscard]] vfs::Task<vfs::VfsResult<vfs::VfsMetadata>> metadata(
      vfs::VfsUri uri) const override {
    auto node = co_await enter(uri.path, FakeOperation::kMetadata);
    if (!node) co_return std::unexpected(std::move(node.error()));
    co_return vfs::VfsMetadata{.size = node->bytes.size(), .modified = {}, .is_dir = node->is_dir};
  }

  [[nodiscard]] vfs::Task<vfs::VfsResult<vfs::VfsFile>> open(vfs::VfsUri uri) const override {
    co_return co_await open_with_size_hint(std::move(uri), std::nullopt);
  }

  [[nodiscard]] vfs::Task<vfs::VfsResult<vfs::VfsFile>> open_with_size_hint(
      vfs::VfsUri uri, std::optional<vfs::SizeHint> hint) const override {
    {
      std::lock_guard lock(mutex_);
      hints_.push_back(hint);
    }
    auto node = co_await enter(uri.path, FakeOperation::kOpen);
    if (!node) co_return std::unexpected(std::move(node.error()));
    if (node->is_dir) co_return std::unexpected(vfs::VfsError::not_a_file(uri.redacted()));
    count_bytes(node->bytes.size());
    co_return vfs::VfsFile::from_vec(std::move(node->bytes));
  }

  [[nodiscard]] vfs::Task<vfs::VfsResult<std::vector<std::uint8_t>>> read_header(
      vfs::VfsUri uri, std::size_t max_bytes) const override {
    {
      std::lock_guard lock(mutex_);
      header_limits_.push_back(max_bytes);
    }
    auto node = co_await enter(uri.path, FakeOperation::kReadHeader);
    if (!node) co_return std::unexpected(std::move(node.error()));
    if (node->is_dir) co_return std::unexpected(vfs::VfsError::not_a_file(uri.redacted()));
    node->bytes.resize(std::min(node->bytes.size(), max_bytes));
    count_bytes(node->bytes.size());
    co_return std::move(node->bytes);
  }

 private:
  struct Node {
    bool is_dir = false;
    std::vector<std::uint8_t> bytes;
  };

  void put_locked(const std::string& path, Node node) {
    if (!nodes_.contains(path)) order_.push_back(path);
    nodes_.insert_or_assign(path, std::move(node));
  }
  // Folders for every proper prefix of `path` that ends before a '/', the root's prefix
  // excluded when it is empty.
  void add_parents_locked(const std::string& path) {
    for (std::size_t slash = path.find('/', 1);
         slash != std::string::npos && slash + 1 < path.size(); slash = path.find('/', slash + 1)) {
      const std::string parent = path.substr(0, slash);
      if (!nodes_.contains(parent)) put_locked(parent, Node{.is_dir = true, .bytes = {}});
    }
  }

  // The paths of the folder's children, in the order they were added.
  [[nodiscard]] std::vector<const std::string*> children_locked(const std::string& folder) const {
    const std::string prefix = folder.ends_with('/') ? folder : folder + "/";
    std::vector<const std::string*> children;
    for (const std::string& path : order_) {
      if (path.size() > prefix.size() && path.starts_with(prefix) &&
          path.find('/', prefix.size()) == std::string::npos) {
        children.push_back(&path);
      }
    }
    return children;
  }

  void count_bytes(std::size_t size) const {
    std::lock_guard lock(mutex_);
    bytes_ += size;
  }

  // One operation on `path`: counted, in flight for its latency, then the node's copy or the
  // path's failure (NotFound for a path never added; a folder path given with a trailing '/'
  // is found without it).
  [[nodiscard]] vfs::Task<vfs::VfsResult<Node>> enter(const std::string& path,
                                                      FakeOperation operation) const {
    Duration latency{};
    {
      std::lock_guard lock(mutex_);
      ++calls_[path];
      ++operation_calls_[{path, operation}];
      const auto it = latency_.find(path);
      latency = it == latency_.end() ? default_latency_ : it->second;
      if (latency > Duration::zero()) most_in_flight_ = std::max(most_in_flight_, ++in_flight_);
    }
    if (latency > Duration::zero()) {
      co_await platform::runtime::sleep_for(latency);
      std::lock_guard lock(mutex_);
      --in_flight_;
    }
    std::lock_guard lock(mutex_);
    if (const auto failure = failures_.find(path); failure != failures_.end()) {
      co_return std::unexpected(failure->second);
    }
    if (const auto failure = operation_failures_.find({path, operation});
        failure != operation_failures_.end()) {
      co_return std::unexpected(failure->second);
    }
    auto node = nodes_.find(path);
    if (node == nodes_.end() && path.ends_with('/')) {
      node = nodes_.find(path.substr(0, path.size() - 1));
    }
    if (node == nodes_.end()) {
      co_return std::unexpected(vfs::VfsError::not_found(vfs::VfsUri{scheme_, path}.redacted()));
    }
    co_return node->second;
  }

  const std::string scheme_;
  const bool preserves_order_;
  mutable std::mutex mutex_;
  std::map<std::string, Node> nodes_;
  std::vector<std::string> order_;
  std::map<std::string, Duration> latency_;
  Duration default_latency_{};
  std::map<std::string, vfs::VfsError> failures_;
  std::map<std::pair<std::string, FakeOperation>, vfs::VfsError> operation_failures_;
  mutable std::map<std::string, std::size_t> calls_;
  mutable std::map<std::pair<std::string, FakeOperation>, std::size_t> operation_calls_;
  mutable std::uint64_t bytes_ = 0;
  mutable std::size_t in_flight_ = 0;
  mutable std::size_t most_in_flight_ = 0;
  mutable std::vector<std::optional<vfs::SizeHint>> hints_;
  mutable std::vector<std::size_t> header_limits_;
};

}  // namespace tolvane::domain::testing
