#pragma once

// Copies out of mapped files that survive the file shrinking underneath. Reading a page of a
// shared map that lies past the file's current end raises SIGBUS, which would end the process;
// another program truncating a comic while it is open must give a read error instead.
//
// A guarded copy marks, for its own thread, the source range it is copying from. The SIGBUS
// handler installed with the first guarded copy jumps back out of a copy whose source range holds
// the faulting address, and hands every other SIGBUS to the handler that was installed before it
// (in the program: the panic hook's, which reports the fault and ends the process). A fatal-
// signal handler installed after it calls `resume_faulted_copy` first, so the order in which the
// two are installed does not matter.

#include <signal.h>

#include <cstddef>

namespace tolvane::platform::mmap {

// Copies `count` bytes from `from` (inside a memory map) to `out`. False when reading the source
// raised SIGBUS (the mapped file shrank): the copy stopped there and `out` holds an unspecified
// part of the bytes. Any thread; never blocks beyond the page faults of the copy itself.
[[nodiscard]] bool guarded_copy(void* out, const void* from, std::size_t count) noexcept;

// For signal handlers: when `info` is a SIGBUS raised by the kernel inside the calling thread's
// guarded copy, abandons that copy (the guarded copy returns false) and does not return.
// Returns at once for any other signal. Async-signal-safe.
void resume_faulted_copy(int signal_number, const siginfo_t* info) noexcept;

}  // namespace tolvane::platform::mmap
