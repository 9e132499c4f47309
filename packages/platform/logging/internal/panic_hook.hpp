#pragma once

// The process-wide side of panic handling that init_logging sets up.

#include <atomic>

#include "platform/logging/internal/event_line.hpp"

namespace tolvane::platform::logging::internal {

// Installs the terminate handler and the fatal-signal handlers (SIGSEGV, SIGBUS, SIGABRT,
// SIGFPE, SIGILL), keeping the previous ones to hand over to. Once per process; later calls do
// nothing.
void install_panic_hook();

// What the handlers need of the current set-up, kept where a signal handler may read it.
// `panic_events`: whether the filter lets error events of the target "tolvane" through.
void set_panic_outputs(int console_fd, Colour colour, int error_fd, bool panic_events,
                       bool backtrace) noexcept;

// The descriptor of the open log file (-1: none), kept up to date by the daily file writer.
std::atomic<int>& panic_file_fd() noexcept;

}  // namespace tolvane::platform::logging::internal
