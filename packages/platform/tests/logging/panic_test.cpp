/*
 * Tests what is logged when the program panics. The text of a panic comes from the thrown payload,
 * so panic_payload_text is tested first by itself. The death tests then start logging in a child
 * process and end it by an uncaught exception, std::terminate, fatal or a signal. The parent
 * matches the child's standard error, and in some tests also reads the day's log file from the
 * scratch directory, which both must therefore share. The LogPanic tests call log_panic in the
 * test process, where it returns.
 */
#include "platform/logging/panic.hpp"

#include <signal.h>

#include <string>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/testing/logging_test_support.hpp"
#include "platform/logging/internal/event_line.hpp"
#include "platform/logging/log_capture.hpp"

namespace tolvane::platform::logging {
namespace {

using ::testing::AllOf;
using testing::Environment;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::read_file;

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's own handler ends the process with an exit status rather than the signal.
#define EXPECT_KILLED_BY(signal_number, statement, matcher) EXPECT_DEATH(statement, matcher)
#else
// Checks the signal as well as the output. EXPECT_DEATH would also accept a child that ended with
// a nonzero exit status.
#define EXPECT_KILLED_BY(signal_number, statement, matcher) \
  EXPECT_EXIT(statement, ::testing::KilledBySignal(signal_number), matcher)
#endif

// Neither a std::exception nor a string, so no text can be read from it.
struct NotAnException {
  int code;
};

TEST(PanicPayload, TextOfEveryPayloadForm) {
  // Throwing the named parameter copies it under its decayed type, so "constant text" is caught as
  // a const char* and not as an array.
  auto text_of = [](auto&& thrown) {
    try {
      throw thrown;
    } catch (...) {
      return panic_payload_text(std::current_exception());
    }
  };
  EXPECT_EQ(text_of(std::runtime_error("disk on fire")), "disk on fire");
  EXPECT_EQ(text_of(std::string("owned text")), "owned text");
  EXPECT_EQ(text_of("constant text"), "constant text");
  EXPECT_EQ(text_of(std::string_view("viewed text")), "viewed text");
  EXPECT_EQ(text_of(42), "<non-string panic payload>");
  EXPECT_EQ(text_of(NotAnException{7}), "<non-string panic payload>");
  // A null exception_ptr has nothing to rethrow, yet it must give the same fallback text as an
  // unreadable payload.
  EXPECT_EQ(panic_payload_text(nullptr), "<non-string panic payload>");
}

// The child processes log to standard error, where the death-test macros look.
class PanicDeathTest : public testing::LoggingTest {
 protected:
  // Runs inside the death-test statement, so guard_ is set in the child while the parent's stays
  // empty. Holding the guard in the fixture keeps logging running until the child dies. NO_COLOR
  // keeps the lines plain text, which the matchers need.
  void start_logging(Environment environment = {}) {
    environment.emplace("NO_COLOR", "1");
    LoggingOptions opts = options(std::move(environment));
    opts.console_fd = STDERR_FILENO;
    opts.error_fd = STDERR_FILENO;
    guard_ = init_logging(opts);
  }
  // The name comes from the current UTC day, which is how the parent finds the file that the child
  // wrote.
  [[nodiscard]] std::string todays_log() const {
    return read_file(scratch_.path() / "logs" /
                     internal::log_file_name(internal::utc_day(std::chrono::system_clock::now())));
  }

  std::optional<LogGuard> guard_;
};

// An exception that leaves a thread's function calls std::terminate. Thrown directly in the
// death-test statement, it would be caught by GoogleTest and the terminate handler would not run.
template <typename Thrown>
void throw_on_a_thread(Thrown thrown) {
  std::thread([thrown] { throw thrown; }).join();
}

// The runtime's own report must still appear beside the logged event. That report ends in an
// abort, and the last matcher makes sure that its SIGABRT does not log the same panic a second
// time.
TEST_F(PanicDeathTest, UncaughtExceptionLogsItsWhatThenTheRuntimeReport) {
  EXPECT_DEATH(
      {
        start_logging();
        throw_on_a_thread(std::runtime_error("disk on fire"));
      },
      AllOf(HasSubstr(" ERROR tolvane: panic at <unknown location>: disk on fire\n"),
            HasSubstr("terminate called after throwing an instance of 'std::runtime_error'"),
            Not(HasSubstr("fatal signal"))));
  // Written out to the file before the process ended.
  EXPECT_THAT(todays_log(),
              HasSubstr(" ERROR tolvane: panic at <unknown location>: disk on fire\n"));
}

TEST_F(PanicDeathTest, PayloadForms) {
  EXPECT_DEATH(
      {
        start_logging();
        throw_on_a_thread(42);
      },
      HasSubstr(" ERROR tolvane: panic at <unknown location>: <non-string panic payload>\n"));
  EXPECT_DEATH(
      {
        start_logging();
        throw_on_a_thread("constant text");
      },
      HasSubstr(" ERROR tolvane: panic at <unknown location>: constant text\n"));
  EXPECT_DEATH(
      {
        start_logging();
        throw_on_a_thread(std::string("owned text"));
      },
      HasSubstr(" ERROR tolvane: panic at <unknown location>: owned text\n"));
  // With no exception in flight the event has a text of its own, not the fallback that
  // panic_payload_text gives for a null pointer.
  EXPECT_DEATH(
      {
        start_logging();
        std::terminate();
      },
      HasSubstr(" ERROR tolvane: panic at <unknown location>: terminate called without an active "
                "exception\n"));
}

// Must equal the line of the fatal call: this line, plus one for the function's header, plus one
// for its body. Anything inserted between here and the call makes FatalNamesItsCaller fail.
constexpr int kFatalLine = __LINE__ + 2;
[[noreturn]] void fail_start_up() {
  fatal("Failed to initialize app state");
}

// The location must be that of the call in fail_start_up, not a place inside fatal. As with an
// uncaught exception, the end of the process must not be logged again as a fatal signal.
TEST_F(PanicDeathTest, FatalNamesItsCaller) {
  // The column is the compiler's choice of where the call starts.
  const std::string expected = "panic at " + std::string(__FILE__) + ":" +
                               std::to_string(kFatalLine) +
                               ":[0-9]+: Failed to initialize app state\n";
  EXPECT_DEATH(
      {
        start_logging();
        fail_start_up();
      },
      AllOf(::testing::ContainsRegex(" ERROR tolvane: " + expected),
            Not(HasSubstr("fatal signal"))));
  EXPECT_THAT(todays_log(), ::testing::ContainsRegex(expected));
}

void write_to_a_bad_address() {
  // Being volatile, the address is unknown to the compiler, which therefore has to emit a real
  // write. Address 8 lies in the unmapped first page, so the write raises SIGSEGV, and the tests
  // expect the same value as "address 0x8".
  volatile std::uintptr_t address = 8;
  *reinterpret_cast<volatile int*>(address) = 1;
}

TEST_F(PanicDeathTest, FatalSignalIsLoggedThenRaisedAgain) {
  EXPECT_KILLED_BY(
      SIGSEGV,
      {
        start_logging();
        write_to_a_bad_address();
      },
      // The place is an offset into the executable, as addr2line takes it.
      ::testing::ContainsRegex(" ERROR tolvane: panic at tolvane_platform_tests\\+0x[0-9a-f]+: "
                               "fatal signal SIGSEGV at address 0x8\n"));
  EXPECT_THAT(todays_log(), HasSubstr(": fatal signal SIGSEGV at address 0x8\n"));
  // An abort has no faulting address, so the message ends right after the signal's name.
  EXPECT_KILLED_BY(
      SIGABRT,
      {
        start_logging();
        std::abort();
      },
      HasSubstr(": fatal signal SIGABRT\n"));
}

TEST_F(PanicDeathTest, BacktraceEventOnlyWithTheSwitch) {
  EXPECT_KILLED_BY(
      SIGSEGV,
      {
        start_logging();
        write_to_a_bad_address();
      },
      AllOf(HasSubstr("fatal signal SIGSEGV"), Not(HasSubstr("   0: "))));
  // The regex wants a second event directly after the first, with its own timestamp. The four
  // backslashes before the n match one real backslash, so frames 0 and 1 must be joined by an
  // escaped line break within one line.
  EXPECT_KILLED_BY(
      SIGSEGV,
      {
        start_logging({{"TOLVANE_BACKTRACE", ""}});
        write_to_a_bad_address();
      },
      ::testing::ContainsRegex("fatal signal SIGSEGV at address 0x8\n[0-9T:.Z-]+ ERROR tolvane: "
                               "   0: [a-z_]*\\+?0x[0-9a-f]+\\\\n   1: "));
}

class LogPanic : public testing::LoggingTest {};

// The second pass differs from the first by the switch alone. Guard and capture live inside the
// loop body, so each pass ends its logging before the next one starts it again.
TEST_F(LogPanic, OneEventWithoutTheBacktraceSwitchTwoWithIt) {
  for (const bool with_switch : {false, true}) {
    Environment environment{{"NO_COLOR", "1"}};
    if (with_switch) environment["TOLVANE_BACKTRACE"] = "0";  // any value, even "0"
    auto guard = init_logging(options(environment));
    LogCapture capture;
    std::string message;
    try {
      throw std::runtime_error("task failed");
    } catch (...) {
      // The returned message is the logged text without level and target. Its location is this
      // file, the caller of log_panic, whereas uncaught exceptions are logged with an unknown
      // location.
      message = log_panic(std::current_exception());
    }
    EXPECT_THAT(message, AllOf(::testing::StartsWith("panic at " + std::string(__FILE__) + ":"),
                               ::testing::EndsWith(": task failed")));
    auto lines = capture.lines();
    ASSERT_EQ(lines.size(), with_switch ? 2u : 1u);
    EXPECT_EQ(lines[0], "ERROR tolvane: " + message);
    if (with_switch) {
      EXPECT_THAT(lines[1], ::testing::StartsWith("ERROR tolvane:    0: "));
      // The frames are one event: its line breaks are escaped, not real.
      EXPECT_THAT(lines[1], HasSubstr("\\n   1: "));
    }
  }
  // Each panic's report also went to standard error.
  auto reports = errors_.lines();
  // One line for each of the two passes: the backtrace event of the second pass adds none here.
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_THAT(reports[0], ::testing::EndsWith(": task failed"));
}

// Turning off the target "tolvane" must not touch "tolvane_core", so targets are not compared by
// their leading characters alone. The filter applies to the log event: the panic's message still
// reaches the error output.
TEST_F(LogPanic, FilterCanSilenceThePanicTarget) {
  auto guard = init_logging(options({{"NO_COLOR", "1"}, {"TOLVANE_LOG", "info,tolvane=off"}}));
  std::string message = log_panic(std::make_exception_ptr(std::runtime_error("quiet")));
  log_info("tolvane_core", "loud");
  guard.reset();
  auto shown = console_.lines();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_THAT(shown[0], ::testing::EndsWith("INFO tolvane_core: loud"));
  EXPECT_THAT(errors_.text(), HasSubstr(message));
}

// Eight threads with 50 panics each must give exactly 400 lines. A lost event changes the count,
// and two events mixed into one line would change it or leave a line without its header.
TEST_F(LogPanic, PanicsOnManyThreadsAtOnce) {
  auto guard = init_logging(options({{"NO_COLOR", "1"}}));
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 50; ++i) {
        (void)log_panic(std::make_exception_ptr(std::runtime_error(fmt::format("t{}", t))));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  guard.reset();
  auto shown = console_.lines();
  ASSERT_EQ(shown.size(), 400u);
  for (const auto& line : shown) ASSERT_THAT(line, HasSubstr(" ERROR tolvane: panic at "));
}

}  // namespace
}  // namespace tolvane::platform::logging
