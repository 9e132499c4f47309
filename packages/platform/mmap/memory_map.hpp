#pragma once

// A read-only memory map of a whole file, shared by every window and source made from it; the
// mapping lives until the last shared handle is released. Any thread may read through it.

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

  [[nodiscard]] std::size_t size() const noexcept { return size_; }

  // Copies `out.size()` bytes starting at `offset` into `out`. The caller keeps the range inside
  // the map (offset + out.size() <= size()); every copy out of a map goes through here. False
  // when the file shrank underneath and the range now lies past its end: the copy is guarded, so
  // this is an error for the caller instead of a SIGBUS for the process.
  [[nodiscard]] bool copy_to(std::uint64_t offset, std::span<std::uint8_t> out) const noexcept;

 private:
  MemoryMap(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  const std::uint8_t* data_;
  std::size_t size_;
};

}  // namespace tolvane::platform::mmap
