#pragma once

// `RangeSource`: the blocking byte-range interface that archive parsing, decompression and
// document loading use on the blocking pool, and its two in-memory implementations.

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <vector>

#include "domain/vfs/io_error.hpp"
#include "domain/vfs/mmap_window.hpp"
#include "domain/vfs/shared_bytes.hpp"

namespace tolvane::domain::vfs {

// Implementations only read and take no lock of their own: any number of threads may call one
// source at once. A range is `start` inclusive to `end` exclusive; a start after the end fails
// with InvalidInput on every source. Clones share the underlying bytes, which stay alive while
// any clone exists.
class RangeSource {
 public:
  virtual ~RangeSource() = default;

  // The length in bytes.
  [[nodiscard]] virtual std::expected<std::uint64_t, IoError> len() const = 0;
  // A new vector holding a copy of the range; an in-memory source returns exactly `end - start`
  // bytes or fails, other sources may return fewer near the end of their file.
  [[nodiscard]] virtual std::expected<std::vector<std::uint8_t>, IoError> read_range(
      std::uint64_t start, std::uint64_t end) const = 0;
  // A new handle on the same data; nothing is copied.
  [[nodiscard]] virtual std::unique_ptr<RangeSource> box_clone() const = 0;

  // True when the bytes are already in memory, so that a range costs one memory copy and no
  // request; readers then copy straight from the source instead of reading ahead.
  [[nodiscard]] virtual bool in_memory() const noexcept { return false; }
  // Copies exactly `out.size()` bytes from `start` on into `out`, with the errors of
  // `read_range`; an answer of another length fails with UnexpectedEof "source returned a short
  // range read". The default goes through `read_range`.
  [[nodiscard]] virtual std::expected<void, IoError> copy_range(std::uint64_t start,
                                                                std::span<std::uint8_t> out) const;
};

// Over a shared byte buffer. `read_range` past the buffer fails with UnexpectedEof "range read
// beyond byte buffer bounds".
class BytesRangeSource final : public RangeSource {
 public:
  explicit BytesRangeSource(SharedBytes bytes) : bytes_(std::move(bytes)) {}

  [[nodiscard]] std::expected<std::uint64_t, IoError> len() const override;
  [[nodiscard]] std::expected<std::vector<std::uint8_t>, IoError> read_range(
      std::uint64_t start, std::uint64_t end) const override;
  [[nodiscard]] std::unique_ptr<RangeSource> box_clone() const override;
  [[nodiscard]] bool in_memory() const noexcept override { return true; }
  [[nodiscard]] std::expected<void, IoError> copy_range(std::uint64_t start,
                                                        std::span<std::uint8_t> out) const override;

 private:
  SharedBytes bytes_;
};

// Over a window of a shared memory map; offsets count from the window's start. `read_range` past
// the window fails with UnexpectedEof "range read beyond mmap bounds".
class MmapRangeSource final : public RangeSource {
 public:
  explicit MmapRangeSource(MmapWindow window) : window_(std::move(window)) {}

  [[nodiscard]] std::expected<std::uint64_t, IoError> len() const override;
  [[nodiscard]] std::expected<std::vector<std::uint8_t>, IoError> read_range(
      std::uint64_t start, std::uint64_t end) const override;
  [[nodiscard]] std::unique_ptr<RangeSource> box_clone() const override;
  [[nodiscard]] bool in_memory() const noexcept override { return true; }
  [[nodiscard]] std::expected<void, IoError> copy_range(std::uint64_t start,
                                                        std::span<std::uint8_t> out) const override;

 private:
  MmapWindow window_;
};

}  // namespace tolvane::domain::vfs
