#pragma once

// Asynchronous test doubles: a stream that delivers its bytes in small pieces, a random-access
// source with switchable failures, and the shared test runtime.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "domain/vfs/async_byte_reader.hpp"
#include "domain/vfs/random_access_source.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/testing/test_runtime.hpp"

namespace tolvane::domain::vfs::testing {

using platform::testing::run;
using platform::testing::test_runtime;

// Delivers `content` at most `piece` bytes per read; fails the read numbered `fail_at` (from 0).
class PiecewiseReader final : public AsyncByteReader {
 public:
  PiecewiseReader(std::vector<std::uint8_t> content, std::size_t piece,
                  std::optional<std::size_t> fail_at = std::nullopt)
      : content_(std::move(content)), piece_(piece), fail_at_(fail_at) {}

  Task<std::expected<std::size_t, IoError>> read(std::span<std::uint8_t> out) override {
    if (fail_at_ && reads_ == *fail_at_) {
      ++reads_;
      co_return std::unexpected(IoError::other("disk went away"));
    }
    ++reads_;
    const std::size_t count = std::min({out.size(), piece_, content_.size() - offset_});
    std::copy_n(content_.begin() + static_cast<std::ptrdiff_t>(offset_), count, out.begin());
    offset_ += count;
    co_return count;
  }

 private:
  std::vector<std::uint8_t> content_;
  std::size_t piece_;
  std::optional<std::size_t> fail_at_;
  std::size_t offset_ = 0;
  std::size_t reads_ = 0;
};

// Serves `content` by ranges, recording the requests; `fail_size` / `fail_read` make the
// operations fail with NotFound / Io, `beyond_end` refuses ranges past the end like a server.
class ScriptedSource final : public RandomAccessSource {
 public:
  explicit ScriptedSource(std::vector<std::uint8_t> content) : content_(std::move(content)) {}

  Task<std::expected<std::uint64_t, VfsError>> size() const override {
    ++size_requests;
    if (fail_size) co_return std::unexpected(VfsError::not_found("smb://nas/a.cbz"));
    co_return content_.size();
  }

  Task<std::expected<std::vector<std::uint8_t>, VfsError>> read_range(
      std::uint64_t start, std::uint64_t end) const override {
    {
      std::lock_guard lock(mutex_);
      requests_.emplace_back(start, end);
    }
    if (fail_read) co_return std::unexpected(VfsError::io(IoError::other("connection reset")));
    if (start > end || end > content_.size()) {
      co_return std::unexpected(VfsError::io(IoError::unexpected_eof("range past the end")));
    }
    co_return std::vector<std::uint8_t>(content_.begin() + static_cast<std::ptrdiff_t>(start),
                                        content_.begin() + static_cast<std::ptrdiff_t>(end));
  }

  [[nodiscard]] std::vector<std::pair<std::uint64_t, std::uint64_t>> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  bool fail_size = false;
  bool fail_read = false;
  mutable std::atomic<int> size_requests{0};

 private:
  std::vector<std::uint8_t> content_;
  mutable std::mutex mutex_;
  mutable std::vector<std::pair<std::uint64_t, std::uint64_t>> requests_;
};

inline std::vector<std::uint8_t> numbered_bytes(std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return bytes;
}

}  // namespace tolvane::domain::vfs::testing
