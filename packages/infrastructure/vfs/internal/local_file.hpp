#pragma once

// Opening local files for plain reads, the fallback of the local provider where a file cannot be
// mapped, and the asynchronous stream over such a file.

#include <cstdint>
#include <expected>
#include <memory>
#include <span>

#include "domain/vfs/async_byte_reader.hpp"
#include "domain/vfs/io_error.hpp"

namespace tolvane::infrastructure::vfs::internal {

// An open file descriptor, closed with the object.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
  ~FileDescriptor();
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  [[nodiscard]] int get() const noexcept { return fd_; }

 private:
  int fd_;
};

// What opening for reading found at the path.
struct OpenedFile {
  // Null for a socket, which cannot be opened.
  std::shared_ptr<FileDescriptor> fd;
  // False for a folder, a FIFO, a socket or a device: nothing the caller may read.
  bool regular = false;
  // The length the file system reports (0 for an empty file and for some virtual files).
  std::uint64_t size = 0;
};

// Opens `path` read-only without waiting: a FIFO without writer or a device that would block
// the open returns at once. Fails with the system's error. Blocks for the open itself.
[[nodiscard]] std::expected<OpenedFile, domain::vfs::IoError> open_for_reading(const char* path);

// One read(2) of at most `out.size()` bytes, retried on EINTR. Blocks.
[[nodiscard]] std::expected<std::size_t, domain::vfs::IoError> read_once(
    const FileDescriptor& fd, std::span<std::uint8_t> out);

// Reads until `out` is full or the file ends; gives the count. Blocks.
[[nodiscard]] std::expected<std::size_t, domain::vfs::IoError> read_up_to(
    const FileDescriptor& fd, std::span<std::uint8_t> out);

// An asynchronous stream over an open file: each read is one read(2) on the blocking pool.
// Reads only in tasks of a runtime; one at a time (the VFS reads it under its stream lock).
class LocalFileStream final : public domain::vfs::AsyncByteReader {
 public:
  explicit LocalFileStream(std::shared_ptr<FileDescriptor> fd) : fd_(std::move(fd)) {}

  [[nodiscard]] domain::vfs::Task<std::expected<std::size_t, domain::vfs::IoError>> read(
      std::span<std::uint8_t> out) override;

 private:
  std::shared_ptr<FileDescriptor> fd_;
};

}  // namespace tolvane::infrastructure::vfs::internal
