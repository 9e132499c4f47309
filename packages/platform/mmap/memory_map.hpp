#pragma once

// A read-only memory map of a whole file, shared by every window and source made from it; the
// mapping lives until the last shared handle is released. Any thread may read through it.
//
// Copies come from the open file with pread while the map holds its descriptor: reading through
// a mapping made anew costs a page fault and page-table updates for every page first touched,
// and unmapping it a TLB flush, many times the copy itself. A map keeps its descriptor only while
// fewer than `kMaxMapsKeepingDescriptors` others do (a library of cached archives must not use up
// the process's descriptors); the others copy from the mapping.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <system_error>

namespace tolvane::platform::mmap {

class MemoryMap {
 public:
  // Maps a regular file read-only. Blocks for the open and mmap system calls only. Fails with
  // the system error: ENODEV for anything but a regular file, EINVAL for an empty file.
  [[nodiscard]] static std::expected<std::shared_ptr<const MemoryMap>, std::error_code> map_file(
      const std::filesystem::path& path);

  MemoryMap(const MemoryMap&) = delete;
  MemoryMap& operator=(const MemoryMap&) = delete;
  ~MemoryMap();

  // At most this many maps (or a quarter of the descriptor limit, if less) keep their file open.
  static constexpr std::size_t kMaxMapsKeepingDescriptors = 256;

  [[nodiscard]] std::size_t size() const noexcept { return size_; }
  // Whether copies read the open file rather than the mapping.
  [[nodiscard]] bool reads_by_descriptor() const noexcept { return fd_ >= 0; }

  // Copies `out.size()` bytes starting at `offset` into `out`. The caller keeps the range inside
  // the map (offset + out.size() <= size()); every copy out of a map goes through here. Blocks
  // for the read or the page faults. False when the file shrank underneath and the range now
  // lies past its end (or the read failed): a copy from the mapping is guarded, so this is an
  // error for the caller instead of a SIGBUS for the process.
  [[nodiscard]] bool copy_to(std::uint64_t offset, std::span<std::uint8_t> out) const noexcept;

 private:
  MemoryMap(const std::uint8_t* data, std::size_t size, int fd)
      : data_(data), size_(size), fd_(fd) {}

  const std::uint8_t* data_;
  std::size_t size_;
  // The mapped file, open for pread; -1 when the map copies from the mapping.
  int fd_;
};

}  // namespace tolvane::platform::mmap
