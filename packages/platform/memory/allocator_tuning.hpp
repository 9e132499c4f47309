#pragma once

// The C allocator set for this program's pattern: blocks of a few megabytes (decoded pictures,
// the WebP encoder's tables) taken and given back many times a second by several threads.

#include <cstddef>

namespace tolvane::platform::memory {

// Blocks below this size come from the allocator's heaps, never from a mapping of their own.
inline constexpr std::size_t kMapThreshold = std::size_t{32} << 20;
// A heap gives memory back to the system only when this much lies free at its end.
inline constexpr std::size_t kTrimThreshold = std::size_t{64} << 20;

// Fixes glibc's thresholds at the values its own sliding threshold reaches for large blocks
// (kMapThreshold, and trimming above twice it). Left to slide, they start at 128 KiB: every such
// block is mapped afresh or trimmed back on release, and faulting its pages in again costs more
// than the work on it, worst when many threads fault at once (they share one address-space
// lock). Also keeps one heap per processor instead of eight: the blocking pool runs hundreds of
// threads in a scan, and each heap of its own keeps the blocks its threads gave back. Call once
// at start-up, before other threads allocate; without effect under an allocator of its own (the
// sanitizers'). Never fails.
void tune_allocator() noexcept;

}  // namespace tolvane::platform::memory
