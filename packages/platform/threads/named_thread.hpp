#pragma once

// Threads of the program's own: named, and with their entry guarded so that an exception never
// ends the process (C++ has no per-thread panic isolation, so every thread entry catches).

#include <exception>
#include <source_location>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "platform/logging/panic.hpp"

namespace tolvane::platform::threads {

// Linux keeps at most this many characters of a thread name; longer names are cut.
inline constexpr std::size_t kMaxThreadNameLength = 15;

// Names the calling thread (as shown by ps and debuggers), cut to kMaxThreadNameLength
// characters. Failures are ignored: a name is a diagnostic aid only.
void set_current_thread_name(std::string_view name) noexcept;

// Starts a thread named `name` that runs `body`. What escapes `body` is reported as a panic at
// `where` (logging::log_panic) and ends only that thread. Throws std::system_error when no thread
// can be created.
template <class F>
[[nodiscard]] std::thread start_thread(
    std::string name, F body, std::source_location where = std::source_location::current()) {
  return std::thread([name = std::move(name), body = std::move(body), where]() mutable {
    set_current_thread_name(name);
    try {
      body();
    } catch (...) {
      logging::log_panic(std::current_exception(), where);
    }
  });
}

}  // namespace tolvane::platform::threads
