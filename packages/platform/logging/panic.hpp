#pragma once

// Turning panics into log events. C++ has no per-thread panic isolation, so every thread entry
// and every task boundary catches what escapes and hands it to log_panic instead of letting the
// process end. What is not caught reaches the terminate handler that init_logging installs; a
// fatal signal reaches its signal handler. Every form logs an error event under the target
// "tolvane" whose message is "panic at {file}:{line}:{column}: {payload}", followed by a second
// event holding a backtrace of the current thread when TOLVANE_BACKTRACE is set (any value).

#include <exception>
#include <source_location>
#include <string>
#include <string_view>

namespace tolvane::platform::logging {

// The target every panic event is logged under.
inline constexpr std::string_view kPanicTarget = "tolvane";

// The payload text of a caught exception: what() of a std::exception, the text of a thrown
// std::string, std::string_view or C string, otherwise "<non-string panic payload>" (also for an
// empty pointer). Any thread; never throws.
[[nodiscard]] std::string panic_payload_text(const std::exception_ptr& payload) noexcept;

// Logs a caught panic as described above, with `where` as its location (the boundary that caught
// it), and returns the message of the first event ("panic at ...: ..."), which the caller may
// pass on as its error text. The report also goes to standard error. Any thread, several at
// once; never throws.
std::string log_panic(const std::exception_ptr& payload,
                      std::source_location where = std::source_location::current()) noexcept;

// For failures the program cannot go on from: logs "panic at {where}: {message}" (and the
// backtrace event), writes out the queued log lines (waiting at most one second), prints the
// report on standard error and aborts the process.
[[noreturn]] void fatal(std::string_view message,
                        std::source_location where = std::source_location::current()) noexcept;

}  // namespace tolvane::platform::logging
