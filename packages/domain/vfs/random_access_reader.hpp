#pragma once

// `RandomAccessReader`: a seekable, blocking byte stream over a `RangeSource` with a read-ahead
// window, for readers that expect a stream they can read and seek (the general ZIP reader, the
// PDF engine loader). Small reads are served from window-sized range requests, which matters on
// network shares where every range is a request; reads of a window or more go to the source
// directly. Over a source whose bytes are already in memory (`RangeSource::in_memory`) every
// read is one copy straight from the source, without the window.
//
// One thread at a time per reader; the source may be shared with other readers.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <vector>

#include "domain/vfs/io_error.hpp"
#include "domain/vfs/range_source.hpp"

namespace tolvane::domain::vfs {

// A seek target: an offset from the start, or a signed offset from the end or the current
// position.
struct SeekFrom {
  enum class Origin : std::uint8_t { Start, End, Current };

  [[nodiscard]] static constexpr SeekFrom start(std::uint64_t offset) {
    return {Origin::Start, offset, 0};
  }
  [[nodiscard]] static constexpr SeekFrom end(std::int64_t offset) {
    return {Origin::End, 0, offset};
  }
  [[nodiscard]] static constexpr SeekFrom current(std::int64_t offset) {
    return {Origin::Current, 0, offset};
  }

  Origin origin;
  std::uint64_t from_start;
  std::int64_t delta;
};

class RandomAccessReader {
 public:
  // The read-ahead size used by every caller: 4 MiB.
  static constexpr std::size_t kDefaultWindow = 4194304;

  // Asks `source` for its length (its error ends the making) and reads through a clone of it.
  [[nodiscard]] static std::expected<RandomAccessReader, IoError> create(
      const RangeSource& source, std::size_t window = kDefaultWindow);

  // Over a source whose length the caller already knows; the length is never refreshed, so a
  // file that changes meanwhile is read as it was. Position 0, empty window.
  RandomAccessReader(std::shared_ptr<const RangeSource> source, std::uint64_t length,
                     std::size_t window = kDefaultWindow);

  // Fills `out` from the position on and returns the number of bytes placed (0 at or past the
  // end; never a byte past the length). A short answer of the source ends a buffered read early;
  // a direct read (the rest to read is at least the window and lies outside it) fails with
  // UnexpectedEof "source returned a short range read" unless exactly the asked count comes back.
  // On error the bytes already placed count for nothing. Blocks on the source.
  [[nodiscard]] std::expected<std::size_t, IoError> read(std::span<std::uint8_t> out);

  // Moves the position (sums below 0 become 0, above the 64-bit range the largest value; the
  // position may lie past the end, where reads return 0) and returns it. Never reads. The window
  // is dropped when the position leaves it; its end itself still keeps it.
  std::uint64_t seek(SeekFrom target);
  void rewind() { seek(SeekFrom::start(0)); }

  [[nodiscard]] std::uint64_t length() const noexcept { return length_; }
  [[nodiscard]] std::uint64_t position() const noexcept { return position_; }
  [[nodiscard]] std::size_t window() const noexcept { return window_; }

 private:
  [[nodiscard]] bool in_buffer(std::uint64_t position) const noexcept;

  std::vector<std::uint8_t> buffer_;
  std::shared_ptr<const RangeSource> source_;
  std::uint64_t position_ = 0;
  std::uint64_t length_;
  std::uint64_t buffer_start_ = 0;
  std::size_t window_;
  bool in_memory_;
};

}  // namespace tolvane::domain::vfs
