#pragma once

// `ArchiveEntry`: one central-directory record of a ZIP archive, as the archive indexes of the
// ZIP and EPUB providers keep it.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tolvane::infrastructure::vfs {

// A set-once cell holding a file offset. Copies share the cell, so an entry copied out of an
// index still records into it. Many threads may read and set it at once; the first value set
// stays. The offset 0 stands for "not set": an entry's data always follows its local header.
class SetOnceOffset {
 public:
  // A cell of its own, empty.
  SetOnceOffset() : cell_(std::make_shared<std::atomic<std::uint64_t>>(0)) {}
  // A cell held elsewhere (the parser hands out the slots of one array).
  explicit SetOnceOffset(std::shared_ptr<std::atomic<std::uint64_t>> cell)
      : cell_(std::move(cell)) {}

  [[nodiscard]] std::optional<std::uint64_t> get() const noexcept {
    const std::uint64_t value = cell_->load(std::memory_order_acquire);
    if (value == 0) return std::nullopt;
    return value;
  }

  // Stores `value` unless a value is there already.
  void set(std::uint64_t value) const noexcept {
    std::uint64_t expected = 0;
    cell_->compare_exchange_strong(expected, value, std::memory_order_acq_rel);
  }

 private:
  std::shared_ptr<std::atomic<std::uint64_t>> cell_;
};

struct ArchiveEntry {
  // The name, decoded to UTF-8 (legacy code pages detected, see `read_central_directory`).
  std::string name;
  std::uint64_t uncompressed_size = 0;
  // Position in the central directory, from 0; the general ZIP reader addresses entries by it.
  std::uint64_t index = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t local_header_offset = 0;
  // Offset of the entry's data, set by the first direct read.
  SetOnceOffset data_start;
  // CRC-32 of the uncompressed data.
  std::uint32_t crc32 = 0;
  // Compression method: 0 stored, 8 DEFLATE.
  std::uint16_t method = 0;
  // General purpose flags: bit 0 encrypted, bit 3 sizes in a data descriptor.
  std::uint16_t flags = 0;
  // Name and extra field lengths in the central directory.
  std::uint16_t name_len = 0;
  std::uint16_t extra_len = 0;
  // The name ends in '/' or '\', or the MS-DOS folder attribute is set.
  bool is_dir = false;
  // File type and permission bits (st_mode), from an archive made on a Unix system.
  std::optional<std::uint32_t> unix_mode;
};

}  // namespace tolvane::infrastructure::vfs
