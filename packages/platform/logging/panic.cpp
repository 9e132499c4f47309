#include "platform/logging/panic.hpp"

#include <cxxabi.h>
#include <execinfo.h>
#include <link.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include "platform/logging/internal/daily_log_file.hpp"
#include "platform/logging/internal/dispatch.hpp"
#include "platform/logging/internal/event_line.hpp"
#include "platform/logging/internal/panic_hook.hpp"
#include "platform/logging/log.hpp"
#include "platform/mmap/guarded_copy.hpp"

namespace tolvane::platform::logging {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kNonStringPayload = "<non-string panic payload>";
// An uncaught exception carries no record of where it was thrown.
constexpr std::string_view kUnknownLocation = "<unknown location>";
constexpr int kMaxFrames = 128;
constexpr std::chrono::milliseconds kPanicFlushTimeout = 1000ms;

// Read by the signal handler: lock-free atomics only.
std::atomic<int> g_console_fd{STDERR_FILENO};
std::atomic<bool> g_console_colour{false};
std::atomic<int> g_error_fd{STDERR_FILENO};
std::atomic<bool> g_panic_events{false};
std::atomic<bool> g_backtrace{false};
std::atomic<int> g_file_fd{-1};
// Set once a terminate or fatal() report is under way, so the SIGABRT of its abort() is not
// reported a second time.
std::atomic<bool> g_process_ending{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

std::terminate_handler g_previous_terminate = nullptr;

struct FatalSignal {
  int number;
  const char* name;
};
constexpr std::array<FatalSignal, 5> kFatalSignals{{
    {SIGSEGV, "SIGSEGV"},
    {SIGBUS, "SIGBUS"},
    {SIGABRT, "SIGABRT"},
    {SIGFPE, "SIGFPE"},
    {SIGILL, "SIGILL"},
}};
std::array<struct sigaction, kFatalSignals.size()> g_previous_actions{};

// A panic while a panic is being reported on the same thread is not reported again.
thread_local bool t_reporting = false;

class ReportingScope {
 public:
  ReportingScope() : first_(!t_reporting) { t_reporting = true; }
  ~ReportingScope() {
    if (first_) t_reporting = false;
  }
  ReportingScope(const ReportingScope&) = delete;
  ReportingScope& operator=(const ReportingScope&) = delete;
  [[nodiscard]] bool first() const { return first_; }

 private:
  bool first_;
};

std::string location_text(const std::source_location& where) {
  return fmt::format("{}:{}:{}", where.file_name(), where.line(), where.column());
}

// "module(mangled+0x1a) [0x...]" with the mangled name made readable.
std::string readable_frame(const char* symbol) {
  std::string text(symbol);
  std::size_t open = text.find('(');
  std::size_t plus = text.find('+', open == std::string::npos ? 0 : open);
  if (open == std::string::npos || plus == std::string::npos || plus == open + 1) return text;
  std::string mangled = text.substr(open + 1, plus - open - 1);
  int status = 0;
  char* demangled = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
  if (status == 0 && demangled != nullptr) text.replace(open + 1, mangled.size(), demangled);
  std::free(demangled);
  return text;
}

std::string capture_backtrace() {
  std::array<void*, kMaxFrames> frames{};
  int count = ::backtrace(frames.data(), kMaxFrames);
  char** symbols = ::backtrace_symbols(frames.data(), count);
  std::string text;
  for (int i = 0; i < count; ++i) {
    if (i > 0) text += '\n';
    if (symbols != nullptr) {
      fmt::format_to(std::back_inserter(text), "{:>4}: {}", i, readable_frame(symbols[i]));
    } else {
      fmt::format_to(std::back_inserter(text), "{:>4}: [{}]", i, frames[i]);
    }
  }
  std::free(symbols);
  return text;
}

// The events of every panic form but the signal one; returns the first event's message.
std::string log_panic_events(std::string_view location, std::string_view payload) {
  std::string message = fmt::format("panic at {}: {}", location, payload);
  log_error(kPanicTarget, "{}", message);
  if (g_backtrace.load()) log_error(kPanicTarget, "{}", capture_backtrace());
  return message;
}

void write_report(std::string_view message) {
  internal::write_all(g_error_fd.load(), fmt::format("{}\n", message));
}

[[noreturn]] void on_terminate() noexcept {
  g_process_ending.store(true);
  ReportingScope scope;
  if (scope.first()) {
    try {
      std::exception_ptr current = std::current_exception();
      log_panic_events(kUnknownLocation,
                       current ? panic_payload_text(current)
                               : std::string("terminate called without an active exception"));
      internal::flush_file_output(kPanicFlushTimeout);
    } catch (...) {
    }
  }
  // The previous handler prints the runtime's own report and aborts.
  if (g_previous_terminate != nullptr) g_previous_terminate();
  std::abort();
}

// Builds a line in a fixed buffer; what does not fit is cut. Signal-safe.
class SignalLine {
 public:
  void append(std::string_view text) noexcept {
    std::size_t room = buffer_.size() - size_;
    std::size_t count = text.size() < room ? text.size() : room;
    std::memcpy(buffer_.data() + size_, text.data(), count);
    size_ += count;
  }
  void append_hex(std::uintptr_t value) noexcept {
    char digits[2 + 2 * sizeof(value)];
    std::size_t length = 0;
    do {
      digits[sizeof(digits) - 1 - length++] = "0123456789abcdef"[value & 0xf];
      value >>= 4;
    } while (value != 0);
    append("0x");
    append(std::string_view(digits + sizeof(digits) - length, length));
  }
  void append_number(unsigned value, std::size_t width) noexcept {
    char digits[16];
    std::size_t length = 0;
    do {
      digits[sizeof(digits) - 1 - length++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0 && length < sizeof(digits));
    for (std::size_t i = length; i < width; ++i) append(" ");
    append(std::string_view(digits + sizeof(digits) - length, length));
  }
  void clear() noexcept { size_ = 0; }
  [[nodiscard]] std::string_view text() const noexcept { return {buffer_.data(), size_}; }

 private:
  std::array<char, 4096> buffer_{};
  std::size_t size_ = 0;
};

// One error event under "tolvane", written straight to the console and the log file.
void write_signal_event(std::string_view message) noexcept {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  auto time = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec)));
  char stamp[internal::kTimestampSize];
  internal::write_timestamp(time, stamp);
  std::string_view stamp_text(stamp, sizeof(stamp));

  SignalLine line;
  line.append(stamp_text);
  line.append(" ");
  line.append(internal::level_label(Level::Error));
  line.append(" ");
  line.append(kPanicTarget);
  line.append(": ");
  line.append(message);
  line.append("\n");
  int file_fd = g_file_fd.load();
  if (file_fd >= 0) internal::write_all(file_fd, line.text());
  if (!g_console_colour.load()) {
    internal::write_all(g_console_fd.load(), line.text());
    return;
  }
  line.clear();
  line.append(internal::kDim);
  line.append(stamp_text);
  line.append(internal::kReset);
  line.append(" ");
  line.append(internal::level_colour(Level::Error));
  line.append(internal::level_label(Level::Error));
  line.append(internal::kReset);
  line.append(" ");
  line.append(internal::kDim);
  line.append(kPanicTarget);
  line.append(":");
  line.append(internal::kReset);
  line.append(" ");
  line.append(message);
  line.append("\n");
  internal::write_all(g_console_fd.load(), line.text());
}

std::uintptr_t program_counter(void* context) noexcept {
  const auto* machine = static_cast<const ucontext_t*>(context);
  if (machine == nullptr) return 0;
#if defined(__x86_64__)
  return static_cast<std::uintptr_t>(machine->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return static_cast<std::uintptr_t>(machine->uc_mcontext.pc);
#else
  return 0;
#endif
}

// Where the executable is mapped, found at install time, so the signal handler can give code
// addresses as offsets into it, the form addr2line takes.
struct ExecutableRange {
  std::uintptr_t base = 0;
  std::uintptr_t start = 0;
  std::uintptr_t end = 0;
  std::array<char, 64> name{};
};
ExecutableRange g_executable;

void find_executable_range() {
  ::dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void*) -> int {
        // The first object is the executable itself.
        g_executable.base = info->dlpi_addr;
        g_executable.start = UINTPTR_MAX;
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const auto& segment = info->dlpi_phdr[i];
          if (segment.p_type != PT_LOAD || (segment.p_flags & PF_X) == 0) continue;
          std::uintptr_t start = info->dlpi_addr + segment.p_vaddr;
          g_executable.start = std::min(g_executable.start, start);
          g_executable.end = std::max(g_executable.end, start + segment.p_memsz);
        }
        return 1;
      },
      nullptr);
  std::array<char, 4096> path{};
  ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
  if (length <= 0) return;
  std::string_view full(path.data(), static_cast<std::size_t>(length));
  std::string_view name = full.substr(full.rfind('/') + 1);
  std::size_t count = std::min(name.size(), g_executable.name.size() - 1);
  std::memcpy(g_executable.name.data(), name.data(), count);
}

// "tolvane+0x1a2b" for an address in the executable, "0x7f..." elsewhere. Signal-safe.
void append_code_address(SignalLine& line, std::uintptr_t address) noexcept {
  if (address >= g_executable.start && address < g_executable.end && g_executable.name[0] != 0) {
    line.append(g_executable.name.data());
    line.append("+");
    line.append_hex(address - g_executable.base);
  } else {
    line.append_hex(address);
  }
}

thread_local bool t_in_signal = false;

void on_fatal_signal(int number, siginfo_t* info, void* context) noexcept {
  // A read of a mapped file that shrank is an I/O error of that read, not a crash.
  mmap::resume_faulted_copy(number, info);
  std::size_t index = 0;
  while (index < kFatalSignals.size() && kFatalSignals[index].number != number) ++index;
  bool report =
      !t_in_signal && g_panic_events.load() && !(number == SIGABRT && g_process_ending.load());
  t_in_signal = true;
  if (report && index < kFatalSignals.size()) {
    // Only async-signal-safe calls from here: fixed buffers, write(2), backtrace(3) after its
    // warm-up at install time.
    SignalLine message;
    message.append("panic at ");
    append_code_address(message, program_counter(context));
    message.append(": fatal signal ");
    message.append(kFatalSignals[index].name);
    if ((number == SIGSEGV || number == SIGBUS) && info != nullptr) {
      message.append(" at address ");
      message.append_hex(reinterpret_cast<std::uintptr_t>(info->si_addr));
    }
    write_signal_event(message.text());
    if (g_backtrace.load()) {
      std::array<void*, kMaxFrames> frames;
      int count = ::backtrace(frames.data(), kMaxFrames);
      message.clear();
      for (int i = 0; i < count; ++i) {
        if (i > 0) message.append("\\n");
        message.append_number(static_cast<unsigned>(i), 4);
        message.append(": ");
        append_code_address(message, reinterpret_cast<std::uintptr_t>(frames[i]));
      }
      write_signal_event(message.text());
    }
  }
  // Hand the signal to whoever had it before (the default action ends the process), and end
  // the process anyway should that handler return.
  if (index < kFatalSignals.size()) ::sigaction(number, &g_previous_actions[index], nullptr);
  ::raise(number);
  ::signal(number, SIG_DFL);
  ::raise(number);
}

}  // namespace

namespace internal {

void install_panic_hook() {
  static std::once_flag once;
  std::call_once(once, [] {
    g_previous_terminate = std::set_terminate(on_terminate);

    // backtrace(3) loads the unwinder on first use, which a signal handler must not do.
    std::array<void*, 2> warm_up{};
    (void)::backtrace(warm_up.data(), static_cast<int>(warm_up.size()));

    find_executable_range();

    // A stack overflow leaves no stack to run the handler on: give this thread a spare one.
    static std::array<char, 64 * 1024> alternate_stack;
    stack_t stack{};
    stack.ss_sp = alternate_stack.data();
    stack.ss_size = alternate_stack.size();
    (void)::sigaltstack(&stack, nullptr);

    for (std::size_t i = 0; i < kFatalSignals.size(); ++i) {
      struct sigaction action {};
      action.sa_sigaction = on_fatal_signal;
      sigemptyset(&action.sa_mask);
      // SA_NODEFER lets the re-raise inside the handler take effect at once.
      action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
      (void)::sigaction(kFatalSignals[i].number, &action, &g_previous_actions[i]);
    }
  });
}

void set_panic_outputs(int console_fd, Colour colour, int error_fd, bool panic_events,
                       bool backtrace) noexcept {
  g_console_fd.store(console_fd);
  g_console_colour.store(colour == Colour::On);
  g_error_fd.store(error_fd);
  g_panic_events.store(panic_events);
  g_backtrace.store(backtrace);
}

std::atomic<int>& panic_file_fd() noexcept {
  return g_file_fd;
}

}  // namespace internal

std::string panic_payload_text(const std::exception_ptr& payload) noexcept {
  try {
    if (!payload) return std::string(kNonStringPayload);
    try {
      std::rethrow_exception(payload);
    } catch (const std::exception& error) {
      return error.what();
    } catch (const std::string& text) {
      return text;
    } catch (std::string_view text) {
      return std::string(text);
    } catch (const char* text) {
      return text != nullptr ? std::string(text) : std::string(kNonStringPayload);
    } catch (...) {
      return std::string(kNonStringPayload);
    }
  } catch (...) {
    // Copying the text failed (out of memory): say so rather than throw.
    return std::string(kNonStringPayload);
  }
}

std::string log_panic(const std::exception_ptr& payload, std::source_location where) noexcept {
  ReportingScope scope;
  try {
    std::string payload_text = panic_payload_text(payload);
    if (!scope.first()) return fmt::format("panic at {}: {}", location_text(where), payload_text);
    std::string message = log_panic_events(location_text(where), payload_text);
    write_report(message);
    return message;
  } catch (...) {
    return std::string("panic at ") + where.file_name();
  }
}

void fatal(std::string_view message, std::source_location where) noexcept {
  g_process_ending.store(true);
  ReportingScope scope;
  if (scope.first()) {
    try {
      std::string text = log_panic_events(location_text(where), message);
      internal::flush_file_output(kPanicFlushTimeout);
      write_report(text);
    } catch (...) {
    }
  }
  std::abort();
}

}  // namespace tolvane::platform::logging
