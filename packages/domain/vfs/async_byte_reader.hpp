#pragma once

// The asynchronous byte stream of a `VfsFile` that can only be read front to back (a local file
// that could not be mapped), and the lock under which it is read.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>

#include "domain/vfs/io_error.hpp"
#include "platform/runtime/semaphore.hpp"
#include "platform/runtime/task.hpp"

namespace tolvane::domain::vfs {

using platform::runtime::Task;

class AsyncByteReader {
 public:
  virtual ~AsyncByteReader() = default;
  // Reads at most `out.size()` bytes into `out` and gives the count; 0 only at the end of the
  // stream. A read may deliver fewer bytes than asked without being at the end. `out` must stay
  // valid until the read completes.
  [[nodiscard]] virtual Task<std::expected<std::size_t, IoError>> read(
      std::span<std::uint8_t> out) = 0;
};

// A reader behind an asynchronous lock: one task reads at a time, across all its awaited reads.
class LockedStream {
 public:
  explicit LockedStream(std::unique_ptr<AsyncByteReader> reader) : reader_(std::move(reader)) {}

  // Access to the reader for as long as the guard lives.
  class Guard {
   public:
    [[nodiscard]] AsyncByteReader& reader() const noexcept { return *reader_; }

   private:
    friend class LockedStream;
    Guard(platform::runtime::SemaphorePermit permit, AsyncByteReader* reader)
        : permit_(std::move(permit)), reader_(reader) {}

    platform::runtime::SemaphorePermit permit_;
    AsyncByteReader* reader_;
  };

  // Waits (first come, first served) until no other task holds the lock. The stream must outlive
  // the guard.
  [[nodiscard]] Task<Guard> lock();

 private:
  platform::runtime::AsyncSemaphore lock_{1};
  std::unique_ptr<AsyncByteReader> reader_;
};

}  // namespace tolvane::domain::vfs
