#pragma once

// `VfsFile`: an opened file, in one of four forms: a window of a memory map, a byte buffer, an
// asynchronous stream, or a random-access source. The forms share their bytes or source; copies
// happen only where a caller asks for its own bytes. Any form may be moved between threads.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "domain/vfs/async_byte_reader.hpp"
#include "domain/vfs/io_error.hpp"
#include "domain/vfs/mmap_window.hpp"
#include "domain/vfs/random_access_source.hpp"
#include "domain/vfs/shared_bytes.hpp"
#include "domain/vfs/vfs_error.hpp"
#include "platform/runtime/task.hpp"

namespace tolvane::domain::vfs {

class VfsFile {
 public:
  // A window of a shared, read-only memory map; the map stays mapped while the window exists.
  struct Mmap {
    MmapWindow window;
  };
  // A shared, immutable byte buffer.
  struct Bytes {
    SharedBytes data;
  };
  // An asynchronous stream, read under its lock; its length is unknown.
  struct Stream {
    std::shared_ptr<LockedStream> stream;
  };
  // A source read by byte ranges; its length is asked of the source.
  struct RandomAccess {
    std::shared_ptr<RandomAccessSource> source;
  };
  using Form = std::variant<Mmap, Bytes, Stream, RandomAccess>;

  explicit VfsFile(Form form) : form_(std::move(form)) {}
  // A byte-buffer file owning `bytes`, which are not copied.
  [[nodiscard]] static VfsFile from_vec(std::vector<std::uint8_t> bytes);

  [[nodiscard]] const Form& form() const noexcept { return form_; }
  [[nodiscard]] Form& form() noexcept { return form_; }

  // The window's or buffer's length; none for a stream or a random-access source.
  [[nodiscard]] std::optional<std::uint64_t> known_len() const;

  // The file as a shared random-access source: a window becomes an MmapSource, a buffer a
  // BytesSource (both over the same bytes), a source is handed out as it is. A stream fails
  // with RandomAccessNotSupported "stream-backed VfsFile cannot be used as random access
  // source" and is dropped.
  [[nodiscard]] std::expected<std::shared_ptr<RandomAccessSource>, VfsError>
  into_random_access() &&;

  // The whole content as a new vector. A stream is read to its end under its lock; a source is
  // asked its size and then that range, a VfsError of either becoming an I/O error of kind Other
  // "vfs error: {}" with its display text.
  [[nodiscard]] static Task<std::expected<std::vector<std::uint8_t>, IoError>> read_all(
      VfsFile file);

 private:
  Form form_;
};

// Reads `stream` under its lock until `limit` bytes or its end, whichever comes first; shorter
// reads of the stream do not end it. Errors are the stream's.
[[nodiscard]] Task<std::expected<std::vector<std::uint8_t>, IoError>> read_stream_up_to(
    std::shared_ptr<LockedStream> stream, std::uint64_t limit);

}  // namespace tolvane::domain::vfs
