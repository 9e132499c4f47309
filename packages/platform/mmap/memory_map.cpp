#include "platform/mmap/memory_map.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/mmap/guarded_copy.hpp"

namespace tolvane::platform::mmap {
namespace {

std::error_code last_error() {
  return {errno, std::system_category()};
}

}  // namespace

std::expected<std::shared_ptr<const MemoryMap>, std::error_code> MemoryMap::map_file(
    const std::filesystem::path& path) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer; only regular files are mapped.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(last_error());
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const auto error = last_error();
    ::close(fd);
    return std::unexpected(error);
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return std::unexpected(std::error_code(ENODEV, std::system_category()));
  }
  if (info.st_size <= 0) {
    ::close(fd);
    return std::unexpected(std::error_code(EINVAL, std::system_category()));
  }
  const auto size = static_cast<std::size_t>(info.st_size);
  void* data = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  const auto map_error = last_error();
  // The mapping keeps the file referenced; the descriptor is no longer needed.
  ::close(fd);
  if (data == MAP_FAILED) return std::unexpected(map_error);
  return std::shared_ptr<const MemoryMap>(
      new MemoryMap(static_cast<const std::uint8_t*>(data), size));
}

MemoryMap::~MemoryMap() {
  ::munmap(const_cast<std::uint8_t*>(data_), size_);
}

bool MemoryMap::copy_to(std::uint64_t offset, std::span<std::uint8_t> out) const noexcept {
  return guarded_copy(out.data(), data_ + offset, out.size());
}

}  // namespace tolvane::platform::mmap
