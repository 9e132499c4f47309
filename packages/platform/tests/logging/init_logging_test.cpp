/*
 * Runs init_logging() against a scratch folder and captured descriptors, logs through the free
 * functions, then compares what reached the console, the log file and the error output. Console
 * lines can be read as soon as a log call returns, but file lines are certain to be there only
 * after the guard is dropped, so tests drop it before they read the file. A settable clock fixes
 * timestamps and file names, and moving it brings on the change of day. Further tests cover which
 * old files are pruned, and call the internal functions that choose and create the log folder.
 */
#include "platform/logging/init_logging.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "platform/testing/logging_test_support.hpp"
#include "platform/logging/internal/daily_log_file.hpp"
#include "platform/logging/internal/event_line.hpp"
#include "platform/logging/log.hpp"

namespace tolvane::platform::logging {
namespace {

using namespace std::chrono;
using testing::Environment;
using testing::LoggingTest;
using testing::ManualClock;
using testing::read_file;
using testing::sample_time;
using testing::split_lines;

// Adds the expected paths and a clock that stands still at sample_time(), so that whole lines and
// file names can be compared exactly.
class InitLogging : public LoggingTest {
 protected:
  [[nodiscard]] std::filesystem::path log_folder() const { return scratch_.path() / "logs"; }
  // Builds the name with the same internal functions that event_line_test.cpp checks against
  // literal names. It is right only for tests that use fixed_time_options(), since plain options()
  // does not install clock_.
  [[nodiscard]] std::filesystem::path todays_file() const {
    return log_folder() / internal::log_file_name(internal::utc_day(sample_time()));
  }
  [[nodiscard]] LoggingOptions fixed_time_options(Environment environment = {}) {
    LoggingOptions result = options(std::move(environment));
    result.clock = clock_.function();
    return result;
  }

  ManualClock clock_{sample_time()};
};

// Cuts a fixed number of characters from each line, so it needs uncoloured lines: a colour code
// before the stamp would shift the cut. The blank after the stamp stays, which is why expected
// strings start with one space before ERROR or DEBUG and two before INFO or WARN. A line shorter
// than a stamp would make substr throw.
std::vector<std::string> without_time(const std::vector<std::string>& lines) {
  std::vector<std::string> result;
  for (const auto& line : lines) result.push_back(line.substr(internal::kTimestampSize));
  return result;
}

// Sends one event per level, numbered from the most severe to the most verbose, so the surviving
// numbers show where a filter cut. With "info" these are 1, 2 and 3.
void log_one_of_each() {
  log_error("tolvane_core::services", "e {}", 1);
  log_warn("tolvane_core::services", "w {}", 2);
  log_info("tolvane_ui", "i {}", 3);
  log_debug("tolvane_ui", "d {}", 4);
  log_trace("tolvane_ui", "t {}", 5);
}

TEST_F(InitLogging, ConsoleAndFileGetTheSameLines) {
  auto guard = init_logging(fixed_time_options({{"NO_COLOR", "1"}}));
  ASSERT_TRUE(guard.has_value());
  log_info("tolvane_desktop", "Tolvane {} starting ({}, {})", "3.2.2", "linux", "x86_64");
  // Dropping the guard writes out the queued lines, so the file is complete when it is read below.
  guard.reset();
  const std::string expected =
      "2024-05-01T12:34:56.123456Z  INFO tolvane_desktop: Tolvane 3.2.2 starting (linux, x86_64)\n";
  EXPECT_EQ(console_.text(), expected);
  EXPECT_EQ(read_file(todays_file()), expected);
  EXPECT_EQ(errors_.text(), "");
}

TEST_F(InitLogging, NoColorMustHoldAValueToTurnColourOff) {
  struct Case {
    // Unset and empty are separate cases, although both leave colour on. The value "\xff", which
    // is not valid UTF-8, does not turn colour off either.
    std::optional<std::string> no_color;
    bool coloured;
  };
  for (const Case& c :
       {Case{std::nullopt, true}, Case{"", true}, Case{"1", false}, Case{"\xff", true}}) {
    // Every row gets its own folder and console, because output left by an earlier row would
    // otherwise show up in the search for escape codes and in the file comparison.
    testing::ScratchFolder folder;
    testing::CapturedFd console(folder.path() / "console.txt");
    Environment environment;
    if (c.no_color) environment["NO_COLOR"] = *c.no_color;
    LoggingOptions opts = options(environment);
    opts.console_fd = console.fd();
    opts.log_folder = folder.path() / "logs";
    opts.clock = clock_.function();
    auto guard = init_logging(opts);
    ASSERT_TRUE(guard.has_value());
    log_warn("tolvane_ui", "look");
    guard.reset();

    std::string shown = console.text();
    EXPECT_EQ(shown.find('\x1b') != std::string::npos, c.coloured)
        << "NO_COLOR=" << c.no_color.value_or("<unset>") << ": " << shown;
    std::string file = read_file(folder.path() / "logs" / "tolvane.2024-05-01.log");
    // The file holds the same plain line for every row, also where the console is coloured.
    EXPECT_EQ(file, "2024-05-01T12:34:56.123456Z  WARN tolvane_ui: look\n");
  }
}

TEST_F(InitLogging, FilterThatDoesNotParseBehavesLikeInfo) {
  // Performs one complete set-up, logging and shutdown with the given filter and returns the
  // console lines without their stamps. An empty optional leaves TOLVANE_LOG out of the
  // environment altogether, while an empty string sets it to nothing. The real clock may be used
  // here because the stamps are cut off.
  auto run = [&](std::optional<std::string> filter) {
    testing::ScratchFolder folder;
    testing::CapturedFd console(folder.path() / "console.txt");
    Environment environment{{"NO_COLOR", "1"}};
    if (filter) environment["TOLVANE_LOG"] = *filter;
    LoggingOptions opts = options(environment);
    opts.console_fd = console.fd();
    opts.log_folder = folder.path() / "logs";
    auto guard = init_logging(opts);
    log_one_of_each();
    guard.reset();
    return without_time(console.lines());
  };
  std::vector<std::string> info = run("info");
  EXPECT_EQ(info, (std::vector<std::string>{" ERROR tolvane_core::services: e 1",
                                            "  WARN tolvane_core::services: w 2",
                                            "  INFO tolvane_ui: i 3"}));
  EXPECT_EQ(run(std::nullopt), info);
  // One bad part discards the whole value. Had the good half of "debug,\xff" been kept, the debug
  // line "d 4" would appear and the result would differ from that of "info".
  for (const char* bad : {"", "tolvane_ui=", "=debug", "tolvane_ui=loud", "tolvane ui=debug",
                          "info,tolvane_ui=[x]", "debug,\xff"}) {
    EXPECT_EQ(run(std::string(bad)), info) << "'" << bad << "'";
  }
}

TEST_F(InitLogging, DirectivesSelectTargetsBySegments) {
  // Only a, b and f get through. The debug directive covers tolvane_core and what lies below it,
  // but tolvane_core_extra is another name and falls back to warn, which drops c. The longer db
  // directive silences even the error d, and e is an info event under warn.
  auto guard = init_logging(options(
      {{"NO_COLOR", "1"}, {"TOLVANE_LOG", "warn,tolvane_core=debug,tolvane_core::db=off"}}));
  log_debug("tolvane_core", "a");
  log_debug("tolvane_core::services::reader_service", "b");
  log_debug("tolvane_core_extra", "c");
  log_error("tolvane_core::db::pool", "d");
  log_info("tolvane_ui", "e");
  log_warn("tolvane_ui", "f");
  guard.reset();
  EXPECT_EQ(without_time(console_.lines()),
            (std::vector<std::string>{" DEBUG tolvane_core: a",
                                      " DEBUG tolvane_core::services::reader_service: b",
                                      "  WARN tolvane_ui: f"}));
}

// A value that refuses to be formatted more than it should: counts its formatter's calls.
struct Counted {
  // Static, so that the formatter can count although it receives the value as const. The count
  // outlives a test, so a test has to set it to 0 before relying on it.
  static inline std::atomic<int> formatted{0};
};

}  // namespace
}  // namespace tolvane::platform::logging

// A specialization of fmt::formatter has to stand in a namespace that encloses fmt, so the test's
// namespaces are closed before it and reopened after it. Inheriting from the string_view formatter
// supplies the parsing of "{}".
template <>
struct fmt::formatter<tolvane::platform::logging::Counted> : fmt::formatter<std::string_view> {
  auto format(const tolvane::platform::logging::Counted&, fmt::format_context& context) const {
    ++tolvane::platform::logging::Counted::formatted;
    return fmt::formatter<std::string_view>::format("counted", context);
  }
};

namespace tolvane::platform::logging {
namespace {

TEST_F(InitLogging, RejectedCallsNeverFormatTheirArguments) {
  auto guard = init_logging(options({{"NO_COLOR", "1"}, {"TOLVANE_LOG", "info,tolvane_ui=warn"}}));
  Counted::formatted = 0;
  Counted value;
  log_debug("tolvane_core", "{}", value);  // above every directive: the first comparison
  log_info("tolvane_ui", "{}", value);     // rejected by its target's directive
  EXPECT_EQ(Counted::formatted.load(), 0);
  // The accepted call brings the count to exactly 1, although the line goes to both the console
  // and the file: the message is formatted once and not per destination.
  log_info("tolvane_core", "{}", value);
  EXPECT_EQ(Counted::formatted.load(), 1);
  guard.reset();
  EXPECT_EQ(without_time(console_.lines()),
            (std::vector<std::string>{"  INFO tolvane_core: counted"}));
}

TEST_F(InitLogging, NothingIsRecordedBeforeSetUp) {
  // There is no logger yet, so this call has to return without harm, and its line must not be kept
  // and shown once logging starts.
  log_error("tolvane_core", "too early");
  auto guard = init_logging(options({{"NO_COLOR", "1"}}));
  log_info("tolvane_core", "in time");
  guard.reset();
  EXPECT_EQ(without_time(console_.lines()),
            (std::vector<std::string>{"  INFO tolvane_core: in time"}));
}

TEST_F(InitLogging, MessagesCannotForgeLinesOrCarryEscapeCodes) {
  auto guard = init_logging(fixed_time_options());
  // The newline would end the real line and let the rest pass for an ERROR event with a perfect
  // stamp. The escape sequence after it would clear a terminal.
  std::string name = "evil.cbz\n2024-05-01T12:34:56.123456Z ERROR tolvane: panic at \x1b[2Jx";
  log_info("tolvane_core::scan", "found {}", name);
  guard.reset();
  EXPECT_EQ(read_file(todays_file()),
            "2024-05-01T12:34:56.123456Z  INFO tolvane_core::scan: found evil.cbz\\n"
            "2024-05-01T12:34:56.123456Z ERROR tolvane: panic at \\x1b[2Jx\n");
  // The console is coloured here, yet only by its own codes, never by the message's.
  std::string shown = console_.text();
  // The one newline is the line's own end; the one inside the name has become a backslash and an
  // n.
  EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n'), 1);
  EXPECT_NE(shown.find("panic at \\x1b[2Jx"), std::string::npos);
}

TEST_F(InitLogging, FolderAndFilesAreTheUsersAlone) {
  auto guard = init_logging(options());
  ASSERT_TRUE(guard.has_value());
  guard.reset();
  struct stat info {};
  ASSERT_EQ(::stat(log_folder().c_str(), &info), 0);
  // The mask drops the file type bits that st_mode also carries and leaves the permissions.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // This test logs with the real clock, so the file is named after the current UTC day and not
  // after sample_time().
  auto file = log_folder() / internal::log_file_name(internal::utc_day(system_clock::now()));
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(InitLogging, FolderThatCannotBeCreatedGivesOneLineAndTheConsoleGoesOn) {
  // A plain file where a parent folder should be: refused even to root.
  std::ofstream(scratch_.path() / "blocker") << "not a folder";
  LoggingOptions opts = options({{"NO_COLOR", "1"}});
  opts.log_folder = scratch_.path() / "blocker" / "logs";
  auto guard = init_logging(opts);
  // An empty guard tells the caller that there is no file logging. The console is set up all the
  // same, as the lines logged below show.
  EXPECT_FALSE(guard.has_value());
  EXPECT_EQ(errors_.text(), "Tolvane: file logging disabled, " + opts.log_folder->string() +
                                " (failed to create log directory: Not a directory)\n");
  log_info("tolvane_core", "still here {}", 1);
  log_warn("tolvane_core", "and here");
  EXPECT_EQ(without_time(console_.lines()),
            (std::vector<std::string>{"  INFO tolvane_core: still here 1",
                                      "  WARN tolvane_core: and here"}));
  // Still one line after two more events: the failure is reported at set-up and not again for each
  // event.
  EXPECT_EQ(split_lines(errors_.text()).size(), 1u);
}

TEST_F(InitLogging, FileThatCannotBeCreatedGivesOneLine) {
  // Creates the log folder along with it, so making the folder succeeds and opening the file is
  // the step that fails.
  std::filesystem::create_directories(todays_file());  // a folder in the file's place
  auto guard = init_logging(fixed_time_options({{"NO_COLOR", "1"}}));
  EXPECT_FALSE(guard.has_value());
  EXPECT_EQ(errors_.text(), "Tolvane: file logging disabled, " + log_folder().string() +
                                " (failed to create log file: Is a directory)\n");
  log_info("tolvane_core", "console only");
  EXPECT_EQ(console_.lines().size(), 1u);
}

TEST_F(InitLogging, ConsoleWhoseReaderWentAwayLosesItsLinesOnly) {
  int ends[2];
  // With the read end closed, a write to the pipe fails with EPIPE and by default raises SIGPIPE,
  // which would end the whole test program. Reaching the final check therefore shows that the
  // signal does no harm.
  ASSERT_EQ(::pipe(ends), 0);
  ::close(ends[0]);
  LoggingOptions opts = fixed_time_options({{"NO_COLOR", "1"}});
  opts.console_fd = ends[1];
  auto guard = init_logging(opts);
  log_info("tolvane_core", "nobody reads the console");
  log_info("tolvane_core", "the file still does");
  guard.reset();
  ::close(ends[1]);
  // Both lines count: a failed console write must neither keep its own line from the file nor stop
  // the next one.
  EXPECT_EQ(split_lines(read_file(todays_file())).size(), 2u);
}

TEST_F(InitLogging, GuardWritesOutTheQueueWhenDropped) {
  auto guard = init_logging(fixed_time_options({{"NO_COLOR", "1"}}));
  ASSERT_TRUE(guard.has_value());
  constexpr int kLines = 20'000;
  for (int i = 0; i < kLines; ++i) log_info("tolvane_core", "line {}", i);
  guard.reset();
  auto lines = split_lines(read_file(todays_file()));
  // The exact count matters, since a line lost from the queue during the burst or at shutdown
  // would make it smaller. Numbering starts at 0, so the last line is 19999.
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kLines));
  EXPECT_EQ(lines.back(), "2024-05-01T12:34:56.123456Z  INFO tolvane_core: line 19999");
  // Once the guard is gone the file takes nothing more; the console still does.
  log_info("tolvane_core", "after the guard");
  EXPECT_EQ(split_lines(read_file(todays_file())).size(), static_cast<std::size_t>(kLines));
  EXPECT_EQ(console_.lines().back().substr(internal::kTimestampSize),
            "  INFO tolvane_core: after the guard");
}

TEST_F(InitLogging, ManyThreadsWriteWholeLines) {
  auto guard = init_logging(fixed_time_options({{"NO_COLOR", "1"}}));
  std::vector<std::thread> threads;
  // 8 threads with 2000 lines each give the 16,000 lines expected in both places. The order in
  // which the threads' lines arrive is not checked.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 2000; ++i)
        log_info("tolvane_core", "thread {} line {} {}", t, i, std::string(100, 'x'));
    });
  }
  for (auto& thread : threads) thread.join();
  guard.reset();
  for (const auto& lines : {console_.lines(), split_lines(read_file(todays_file()))}) {
    ASSERT_EQ(lines.size(), 16'000u);
    for (const auto& line : lines) {
      // Together with the check of the end, this catches torn lines: if another thread's text
      // broke into a line, a piece would lack the stamp in front or the hundred x's behind.
      ASSERT_TRUE(line.starts_with("2024-05-01T12:34:56.123456Z  INFO tolvane_core: thread "));
      ASSERT_TRUE(line.ends_with(std::string(100, 'x')));
    }
  }
}

// Creates files one after another, far enough apart that their creation times differ.
void create_in_order(const std::filesystem::path& folder, const std::vector<std::string>& names) {
  for (const auto& name : names) {
    std::ofstream(folder / name) << name;
    // Without the pause, files could get equal creation times on a file system with coarse stamps,
    // and which one is the oldest would be open.
    std::this_thread::sleep_for(milliseconds(15));
  }
}

std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // A directory iterator gives no particular order, so the names are sorted for comparison. Digits
  // sort before letters, which puts the dated files ahead of tolvane.folder.log.
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(InitLogging, StartPrunesNineFilesToSixPlusToday) {
  std::filesystem::create_directories(log_folder());
  // Creation order differs from name order, so only creation times can pick the right three.
  create_in_order(log_folder(),
                  {"tolvane.2024-04-03.log", "tolvane.2024-04-01.log", "tolvane.2024-04-02.log",
                   "tolvane.2024-04-09.log", "tolvane.2024-04-08.log", "tolvane.2024-04-07.log",
                   "tolvane.2024-04-06.log", "tolvane.2024-04-05.log", "tolvane.2024-04-04.log"});
  // Never counted, never touched: other names, a folder and a link that match the pattern.
  std::ofstream(log_folder() / "notes.txt") << "keep";
  std::ofstream(log_folder() / "tolvane.2024-01-01.txt") << "keep";
  std::ofstream(log_folder() / "other.log") << "keep";
  std::filesystem::create_directory(log_folder() / "tolvane.folder.log");
  std::filesystem::create_symlink(log_folder() / "notes.txt", log_folder() / "tolvane.link.log");

  auto guard = init_logging(fixed_time_options());
  ASSERT_TRUE(guard.has_value());
  guard.reset();
  // Of the nine logs, the first three created, 04-03, 04-01 and 04-02, are gone. The other six and
  // today's file make seven, and the five entries that do not count as logs are still there.
  EXPECT_EQ(names_in(log_folder()),
            (std::vector<std::string>{
                "notes.txt", "other.log", "tolvane.2024-01-01.txt", "tolvane.2024-04-04.log",
                "tolvane.2024-04-05.log", "tolvane.2024-04-06.log", "tolvane.2024-04-07.log",
                "tolvane.2024-04-08.log", "tolvane.2024-04-09.log", "tolvane.2024-05-01.log",
                "tolvane.folder.log", "tolvane.link.log"}));
  EXPECT_EQ(errors_.text(), "");
}

TEST_F(InitLogging, FewerThanSevenFilesAreLeftAlone) {
  std::filesystem::create_directories(log_folder());
  create_in_order(log_folder(), {"tolvane.a.log", "tolvane.b.log", "tolvane.c.log", "tolvane.d.log",
                                 "tolvane.e.log", "tolvane.f.log"});
  auto guard = init_logging(fixed_time_options());
  guard.reset();
  // The six old files plus the one created at start, so nothing was removed.
  EXPECT_EQ(names_in(log_folder()).size(), 7u);
}

TEST_F(InitLogging, CreationTimeDecidesOverModificationTime) {
  std::filesystem::create_directories(log_folder());
  struct statx probe {};
  std::ofstream(log_folder() / "probe") << "x";
  // Success of the call does not mean that a creation time came back: the kernel reports in
  // stx_mask which fields it filled in. The probe is removed again because names_in() would list
  // it.
  ASSERT_EQ(::statx(AT_FDCWD, (log_folder() / "probe").c_str(), 0, STATX_BTIME, &probe), 0);
  std::filesystem::remove(log_folder() / "probe");
  if ((probe.stx_mask & STATX_BTIME) == 0) {
    GTEST_SKIP() << "this file system keeps no creation times";
  }
  std::vector<std::string> names;
  for (char c = 'a'; c <= 'i'; ++c) names.push_back(std::string("tolvane.") + c + ".log");
  create_in_order(log_folder(), names);
  // Modification times in the opposite order: the newest-created look oldest.
  auto base = std::filesystem::file_time_type::clock::now();
  for (std::size_t i = 0; i < names.size(); ++i) {
    // File a keeps the base time and file i is set 8 hours earlier. Pruning by modification time
    // would drop g, h and i; by creation time it drops a, b and c, as expected below.
    std::filesystem::last_write_time(log_folder() / names[i], base - hours(static_cast<int>(i)));
  }
  auto guard = init_logging(fixed_time_options());
  guard.reset();
  EXPECT_EQ(names_in(log_folder()),
            (std::vector<std::string>{"tolvane.2024-05-01.log", "tolvane.d.log", "tolvane.e.log",
                                      "tolvane.f.log", "tolvane.g.log", "tolvane.h.log",
                                      "tolvane.i.log"}));
}

TEST_F(InitLogging, UtcDayChangeSwitchesFilesAndPrunes) {
  auto last_moment =
      sys_days{year{2024} / May / 1} + hours{23} + minutes{59} + seconds{59} + microseconds{999999};
  // Set before init_logging(), so that the first file belongs to May 1. The moment is one
  // microsecond short of midnight UTC.
  clock_.set(last_moment);
  std::filesystem::create_directories(log_folder());
  create_in_order(log_folder(),
                  {"tolvane.2024-04-25.log", "tolvane.2024-04-26.log", "tolvane.2024-04-27.log",
                   "tolvane.2024-04-28.log", "tolvane.2024-04-29.log", "tolvane.2024-04-30.log"});
  auto guard = init_logging(fixed_time_options({{"NO_COLOR", "1"}}));
  ASSERT_TRUE(guard.has_value());
  // Six old files and today's: nothing to prune yet.
  EXPECT_EQ(names_in(log_folder()).size(), 7u);
  log_info("tolvane_core", "before midnight");
  // The line before may still be waiting in the queue when the clock moves. It must end up in the
  // May 1 file with its old stamp all the same, so its time has to be taken when it is logged and
  // not when it is written.
  clock_.set(last_moment + microseconds{1});
  log_info("tolvane_core", "after midnight");
  log_info("tolvane_core", "still the new day");
  guard.reset();

  EXPECT_EQ(read_file(log_folder() / "tolvane.2024-05-01.log"),
            "2024-05-01T23:59:59.999999Z  INFO tolvane_core: before midnight\n");
  EXPECT_EQ(read_file(log_folder() / "tolvane.2024-05-02.log"),
            "2024-05-02T00:00:00.000000Z  INFO tolvane_core: after midnight\n"
            "2024-05-02T00:00:00.000000Z  INFO tolvane_core: still the new day\n");
  // The change of day dropped the oldest file, so the new one makes seven.
  EXPECT_EQ(names_in(log_folder()),
            (std::vector<std::string>{"tolvane.2024-04-26.log", "tolvane.2024-04-27.log",
                                      "tolvane.2024-04-28.log", "tolvane.2024-04-29.log",
                                      "tolvane.2024-04-30.log", "tolvane.2024-05-01.log",
                                      "tolvane.2024-05-02.log"}));
}

TEST_F(InitLogging, PruningProblemsAreReportedAndLoggingGoesOn) {
  // Called directly with a folder that does not exist. The problem goes as one line to the
  // descriptor passed in, and the function returns normally.
  internal::prune_log_files(scratch_.path() / "missing", errors_.fd());
  EXPECT_EQ(errors_.text(), "Error reading the log directory/files: No such file or directory\n");
}

TEST(LogFolder, TemporaryFolderIsTheFallback) {
  auto chosen = internal::choose_log_folder(std::nullopt, "/tmp/x");
  EXPECT_EQ(chosen.path, std::filesystem::path("/tmp/x/tolvane/logs"));
  // Two levels, as many as the folders tolvane and logs that are added below the temporary folder.
  // Under the user's own state folder the count is 0.
  EXPECT_EQ(chosen.private_levels, 2u);
  auto home = internal::choose_log_folder(std::filesystem::path("/home/u/.local/state"), "/tmp");
  EXPECT_EQ(home.path, std::filesystem::path("/home/u/.local/state/tolvane/logs"));
  EXPECT_EQ(home.private_levels, 0u);
}

TEST(LogFolder, TemporaryFallbackIsRefusedUnlessItIsOurs) {
  testing::ScratchFolder shared;
  auto folder = internal::choose_log_folder(std::nullopt, shared.path());

  // Made by us: accepted, and narrowed to us alone even if it was left open.
  ASSERT_TRUE(internal::create_log_folder(folder).has_value());
  // Opens the folder to everybody, as if it had been left that way. The second call must accept it
  // and bring it back to 0700.
  std::filesystem::permissions(shared.path() / "tolvane", std::filesystem::perms::all);
  ASSERT_TRUE(internal::create_log_folder(folder).has_value());
  struct stat info {};
  ASSERT_EQ(::stat((shared.path() / "tolvane").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // A link planted in its place, pointing somewhere else.
  std::filesystem::remove_all(shared.path() / "tolvane");
  // The link's target contains a logs folder, so following the link would succeed. The refusal
  // must therefore come from the link itself.
  std::filesystem::create_directories(shared.path() / "elsewhere" / "logs");
  std::filesystem::create_directory_symlink(shared.path() / "elsewhere", shared.path() / "tolvane");
  auto linked = internal::create_log_folder(folder);
  ASSERT_FALSE(linked.has_value());
  EXPECT_EQ(linked.error().text(), "failed to create log directory: Not a directory");
  // Removes the link and not the folder it points to, which frees the name for the next case.
  std::filesystem::remove(shared.path() / "tolvane");

  // The earlier checks have already run at this point, so without root only the case of the
  // foreign owner is left out.
  if (::geteuid() != 0) GTEST_SKIP() << "handing a folder to another user needs root";
  std::filesystem::create_directory(shared.path() / "tolvane");
  ASSERT_EQ(::chown((shared.path() / "tolvane").c_str(), 65534, 65534), 0);
  auto foreign = internal::create_log_folder(folder);
  ASSERT_FALSE(foreign.has_value());
  EXPECT_EQ(foreign.error().text(),
            "failed to create log directory: the folder belongs to another user");
}

}  // namespace
}  // namespace tolvane::platform::logging
