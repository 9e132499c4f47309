#pragma once

// `RandomAccessSource`: the asynchronous interface of a file that can be read by byte ranges
// (remote files, archives in memory), and its two in-memory implementations.

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "domain/vfs/mmap_window.hpp"
#include "domain/vfs/shared_bytes.hpp"
#include "domain/vfs/vfs_error.hpp"
#include "platform/runtime/task.hpp"

namespace tolvane::domain::vfs {

using platform::runtime::Task;

// Held through shared handles and used from any thread and any number of tasks at once; an
// implementation that keeps a connection serialises its own requests. The object must outlive
// every operation started on it (callers hold a shared handle while they await).
class RandomAccessSource {
 public:
  virtual ~RandomAccessSource() = default;

  // The file's length in bytes.
  [[nodiscard]] virtual Task<std::expected<std::uint64_t, VfsError>> size() const = 0;
  // A new vector of at most `end - start` bytes from `start` on (`end` exclusive); fewer only
  // near the end of a file that changed. A start after the end fails with Io (InvalidInput).
  [[nodiscard]] virtual Task<std::expected<std::vector<std::uint8_t>, VfsError>> read_range(
      std::uint64_t start, std::uint64_t end) const = 0;
  // What `read_range` gives, read at once on the calling thread, from a source whose reads
  // never wait for a task (memory, a mapped file); none from every other source, as by default.
  [[nodiscard]] virtual std::optional<std::expected<std::vector<std::uint8_t>, VfsError>>
  read_range_now(std::uint64_t start, std::uint64_t end) const;
  // Ends the source's use; the default does nothing and succeeds. Dropping the last handle also
  // releases what the source holds.
  [[nodiscard]] virtual Task<std::expected<void, VfsError>> close() const;
};

// Over a window of a shared memory map; offsets count from the window's start. Nothing is
// copied when made. Ranges past the window fail with Io (UnexpectedEof) "range read beyond mmap
// bounds" and leave the source usable.
class MmapSource final : public RandomAccessSource {
 public:
  explicit MmapSource(MmapWindow window) : window_(std::move(window)) {}

  [[nodiscard]] Task<std::expected<std::uint64_t, VfsError>> size() const override;
  [[nodiscard]] Task<std::expected<std::vector<std::uint8_t>, VfsError>> read_range(
      std::uint64_t start, std::uint64_t end) const override;
  [[nodiscard]] std::optional<std::expected<std::vector<std::uint8_t>, VfsError>> read_range_now(
      std::uint64_t start, std::uint64_t end) const override;

  [[nodiscard]] const MmapWindow& window() const noexcept { return window_; }

 private:
  MmapWindow window_;
};

// Over a shared byte buffer. Nothing is copied when made. Ranges past the buffer fail with Io
// (UnexpectedEof) "range read beyond byte buffer bounds" and leave the source usable.
class BytesSource final : public RandomAccessSource {
 public:
  explicit BytesSource(SharedBytes bytes) : bytes_(std::move(bytes)) {}

  [[nodiscard]] Task<std::expected<std::uint64_t, VfsError>> size() const override;
  [[nodiscard]] Task<std::expected<std::vector<std::uint8_t>, VfsError>> read_range(
      std::uint64_t start, std::uint64_t end) const override;
  [[nodiscard]] std::optional<std::expected<std::vector<std::uint8_t>, VfsError>> read_range_now(
      std::uint64_t start, std::uint64_t end) const override;

  [[nodiscard]] const SharedBytes& bytes() const noexcept { return bytes_; }

 private:
  SharedBytes bytes_;
};

}  // namespace tolvane::domain::vfs
