/*
 * Gives a range source a read position, with `read` and `seek` on top of it. Small reads from a
 * source that is not in memory go through one buffer of up to `window_` bytes; in-memory sources
 * and large reads bypass it. `buffer_start_` ties the buffer to source offsets, so the position
 * can move freely and `in_buffer` decides whether the buffered bytes still serve.
 */
#include "domain/vfs/random_access_reader.hpp"

#include <algorithm>
#include <cstring>

#include "domain/vfs/byte_range.hpp"

namespace tolvane::domain::vfs {
namespace {

// Moves an offset by a signed amount, stopping at the ends of the range instead of wrapping: base
// 10 with delta -15 gives 0.
std::uint64_t offset_by(std::uint64_t base, std::int64_t delta) {
  if (delta >= 0) return saturating_add(base, static_cast<std::uint64_t>(delta));
  // -(delta + 1) + 1 avoids negating the smallest int64.
  const std::uint64_t back = static_cast<std::uint64_t>(-(delta + 1)) + 1;
  return base >= back ? base - back : 0;
}

}  // namespace

// Asks for the length once; later reads and seeks from the end use that value. The reader holds
// its own clone, so it does not depend on the lifetime of `source`.
std::expected<RandomAccessReader, IoError> RandomAccessReader::create(const RangeSource& source,
                                                                      std::size_t window) {
  auto length = source.len();
  if (!length) return std::unexpected(std::move(length.error()));
  return RandomAccessReader(std::shared_ptr<const RangeSource>(source.box_clone()), *length,
                            window);
}

RandomAccessReader::RandomAccessReader(std::shared_ptr<const RangeSource> source,
                                       std::uint64_t length, std::size_t window)
    : source_(std::move(source)),
      length_(length),
      window_(window),
      in_memory_(source_ && source_->in_memory()) {}

bool RandomAccessReader::in_buffer(std::uint64_t position) const noexcept {
  // The first test keeps the subtraction from wrapping. An empty buffer contains no position.
  return position >= buffer_start_ && position - buffer_start_ < buffer_.size();
}

std::expected<std::size_t, IoError> RandomAccessReader::read(std::span<std::uint8_t> out) {
  if (out.empty() || position_ >= length_) return 0;
  // The minimum is taken in 64 bits and never exceeds `out.size()`, so the cast loses nothing.
  const std::size_t wanted =
      static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), length_ - position_));
  if (in_memory_) {
    // A range of an in-memory source is a memory copy, never a request: reading ahead would
    // only copy every byte twice.
    if (auto direct = source_->copy_range(position_, out.first(wanted)); !direct) {
      return std::unexpected(std::move(direct.error()));
    }
    position_ += wanted;
    return wanted;
  }
  std::size_t copied = 0;
  // Uses up buffered bytes before fetching more. With a window of 4096, a buffer covering 0 to
  // 4096 and a 200-byte read at 4000, the first pass copies 96 bytes and the second refills at
  // 4096 for the other 104.
  while (copied < wanted) {
    const std::size_t rest = wanted - copied;
    if (!in_buffer(position_)) {
      // A remainder at least as large as the window gains nothing from buffering. A window of 0
      // always takes this path, so no refill is ever asked for an empty range.
      if (rest >= window_) {
        auto direct = source_->read_range(position_, position_ + rest);
        if (!direct) return std::unexpected(std::move(direct.error()));
        if (direct->size() != rest) {
          return std::unexpected(IoError::unexpected_eof("source returned a short range read"));
        }
        std::memcpy(out.data() + copied, direct->data(), rest);
        position_ += rest;
        return wanted;
      }
      auto refill =
          source_->read_range(position_, std::min(length_, saturating_add(position_, window_)));
      if (!refill) return std::unexpected(std::move(refill.error()));
      buffer_ = std::move(*refill);
      buffer_start_ = position_;
      // Without this return an empty refill would make the loop spin; the caller gets the shorter
      // count instead.
      if (buffer_.empty()) return copied;
    }
    const std::size_t offset = static_cast<std::size_t>(position_ - buffer_start_);
    const std::size_t count = std::min(rest, buffer_.size() - offset);
    std::memcpy(out.data() + copied, buffer_.data() + offset, count);
    position_ += count;
    copied += count;
  }
  return copied;
}

std::uint64_t RandomAccessReader::seek(SeekFrom target) {
  switch (target.origin) {
    case SeekFrom::Origin::Start:
      position_ = target.from_start;
      break;
    case SeekFrom::Origin::End:
      position_ = offset_by(length_, target.delta);
      break;
    case SeekFrom::Origin::Current:
      position_ = offset_by(position_, target.delta);
      break;
  }
  // A position exactly at the buffer's end keeps the buffer, so a later step back can still use
  // it. Seeking past the source's end is allowed, and `read` then returns 0.
  if (position_ < buffer_start_ || position_ - buffer_start_ > buffer_.size()) {
    buffer_.clear();
    buffer_start_ = 0;
  }
  return position_;
}

}  // namespace tolvane::domain::vfs
