#include "platform/mmap/memory_map.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "platform/mmap/guarded_copy.hpp"

namespace tolvane::platform::mmap {
namespace {

std::error_code last_error() {
  return {errno, std::system_category()};
}

std::atomic<std::size_t> g_maps_keeping_descriptors{0};

std::size_t descriptor_budget() {
  static const std::size_t budget = [] {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
      return MemoryMap::kMaxMapsKeepingDescriptors;
    }
    return std::min<std::size_t>(MemoryMap::kMaxMapsKeepingDescriptors, limit.rlim_cur / 4);
  }();
  return budget;
}

// Takes one of the budget's places for a map's descriptor; false when all are taken.
bool take_descriptor_place() {
  std::size_t kept = g_maps_keeping_descriptors.load(std::memory_order_relaxed);
  while (kept < descriptor_budget()) {
    if (g_maps_keeping_descriptors.compare_exchange_weak(kept, kept + 1,
                                                         std::memory_order_relaxed)) {
      return true;
    }
  }
  return false;
}

// Reads all of `out` from `offset` on; false at the file's end or on a read error.
bool read_exactly(int fd, std::uint64_t offset, std::span<std::uint8_t> out) {
  while (!out.empty()) {
    const ssize_t count = ::pread(fd, out.data(), out.size(), static_cast<off_t>(offset));
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    out = out.subspan(static_cast<std::size_t>(count));
    offset += static_cast<std::uint64_t>(count);
  }
  return true;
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
  if (data == MAP_FAILED) {
    ::close(fd);
    return std::unexpected(map_error);
  }
  // Without a place in the budget the mapping alone keeps the file referenced.
  const bool keeps_descriptor = take_descriptor_place();
  if (!keeps_descriptor) ::close(fd);
  return std::shared_ptr<const MemoryMap>(
      new MemoryMap(static_cast<const std::uint8_t*>(data), size, keeps_descriptor ? fd : -1));
}

MemoryMap::~MemoryMap() {
  ::munmap(const_cast<std::uint8_t*>(data_), size_);
  if (fd_ >= 0) {
    ::close(fd_);
    g_maps_keeping_descriptors.fetch_sub(1, std::memory_order_relaxed);
  }
}

bool MemoryMap::copy_to(std::uint64_t offset, std::span<std::uint8_t> out) const noexcept {
  if (fd_ >= 0) return read_exactly(fd_, offset, out);
  const bool copied = guarded_copy(out.data(), data_ + offset, out.size());
  // The pages copied would stay resident for as long as the map lives: a scan, which opens
  // every archive of a library and keeps them cached, held hundreds of megabytes of them. Only
  // this process lets go of them; the file's pages stay in the system's cache. A fault maps
  // the aligned 64 KiB around it as well (the kernel's fault-around), so those go too.
  constexpr std::uintptr_t kFaultAround = 64 * 1024;
  const auto first = reinterpret_cast<std::uintptr_t>(data_);
  const auto last = first + size_;
  const auto from = reinterpret_cast<std::uintptr_t>(data_ + offset);
  const std::uintptr_t begin = std::max(first, from & ~(kFaultAround - 1));
  const std::uintptr_t end =
      std::min(last, (from + out.size() + kFaultAround - 1) & ~(kFaultAround - 1));
  if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
  return copied;
}

}  // namespace tolvane::platform::mmap
