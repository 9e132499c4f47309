#include "infrastructure/vfs/internal/local_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/runtime/runtime.hpp"

namespace tolvane::infrastructure::vfs::internal {

using domain::vfs::IoError;
using domain::vfs::Task;

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<OpenedFile, IoError> open_for_reading(const char* path) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer, nor a device for its carrier.
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    const int error = errno;
    // A socket is there but refuses to be opened.
    struct stat info {};
    if (error == ENXIO && ::stat(path, &info) == 0 && !S_ISREG(info.st_mode)) return OpenedFile{};
    return std::unexpected(IoError::from_errno(error));
  }
  auto owned = std::make_shared<FileDescriptor>(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::unexpected(IoError::from_errno(errno));
  // O_NONBLOCK stays: reads of regular files ignore it.
  const bool regular = S_ISREG(info.st_mode);
  return OpenedFile{std::move(owned), regular,
                    regular ? static_cast<std::uint64_t>(info.st_size) : 0};
}

std::expected<std::size_t, IoError> read_once(const FileDescriptor& fd,
                                              std::span<std::uint8_t> out) {
  for (;;) {
    const ssize_t count = ::read(fd.get(), out.data(), out.size());
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno != EINTR) return std::unexpected(IoError::from_errno(errno));
  }
}

std::expected<std::size_t, IoError> read_up_to(const FileDescriptor& fd,
                                               std::span<std::uint8_t> out) {
  std::size_t total = 0;
  while (total < out.size()) {
    auto count = read_once(fd, out.subspan(total));
    if (!count) return std::unexpected(std::move(count.error()));
    if (*count == 0) break;
    total += *count;
  }
  return total;
}

Task<std::expected<std::size_t, IoError>> LocalFileStream::read(std::span<std::uint8_t> out) {
  // The job holds the descriptor, so it stays open while the read runs.
  auto job = [fd = fd_, out] { return read_once(*fd, out); };
  auto done = co_await platform::runtime::spawn_blocking(std::move(job));
  if (!done) co_return std::unexpected(IoError::other("background task failed"));
  co_return std::move(*done);
}

}  // namespace tolvane::infrastructure::vfs::internal
