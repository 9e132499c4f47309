#pragma once

// The C allocator set for this program's pattern: blocks of a few megabytes (decoded covers, the
// WebP encoder's tables) taken and given back many times a second by several threads, and decoded
// pages of ten megabytes and more that the reader's caches keep and drop.

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace tolvane::platform::memory {

// Blocks below this size come from the allocator's heaps, never from a mapping of their own.
inline constexpr std::size_t kMapThreshold = std::size_t{4} << 20;
// A heap gives memory back to the system only when this much lies free at its end.
inline constexpr std::size_t kTrimThreshold = std::size_t{64} << 20;

// Fixes glibc's thresholds. Left to slide, they start at 128 KiB: every block of a few megabytes
// is mapped afresh or trimmed back on release, and faulting its pages in again costs more than
// the work on it, worst when many threads fault at once (they share one address-space lock).
// Decoded pages stay above the map threshold: in the heaps, the pages that the reader's caches
// drop, freed on other threads than the ones that decoded them, scattered the heaps over a
// gigabyte in 1,000 page opens; mapped, each goes back whole when freed, and its faults cost a
// few percent of its decoding. Also keeps one heap per processor instead of eight: the blocking pool runs hundreds of
// threads in a scan, and each heap of its own keeps the blocks its threads gave back. Call once
// at start-up, before other threads allocate; without effect under an allocator of its own (the
// sanitizers'). Never fails.
void tune_allocator() noexcept;

// Gives the free pages of every allocator heap back to the system (glibc's malloc_trim): for
// the end of a burst such as a scan, whose freed blocks the fixed trim threshold would otherwise
// keep for the rest of the run. Any thread; takes each heap's lock in turn and may take some
// milliseconds over large heaps, so callers run it on the blocking pool. Never fails.
void release_free_memory() noexcept;

// Counts the bytes a bounded cache takes in. Each time they add up to another `period`, the
// cache has given back about that much, freed on whatever threads evicted it, which the heaps
// keep until they are released: a long reading session would grow by it. Any thread.
class TurnoverCounter {
 public:
  explicit TurnoverCounter(std::uint64_t period) noexcept : period_(period > 0 ? period : 1) {}

  // Adds `bytes`; true when the total passed a whole multiple of the period.
  [[nodiscard]] bool add(std::uint64_t bytes) noexcept {
    const std::uint64_t before = taken_.fetch_add(bytes, std::memory_order_relaxed);
    return before / period_ != (before + bytes) / period_;
  }

 private:
  std::uint64_t period_;
  std::atomic<std::uint64_t> taken_{0};
};

}  // namespace tolvane::platform::memory
