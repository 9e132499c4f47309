/*
 * Tests starting child processes and following them to their end. Real programs, a shell and
 * Python, serve as children and report through their exit status or through a file in the test's
 * own directory. The tests cover how a child ended, what it receives from the parent, namely its
 * arguments and open descriptors, and that it is reaped even when its handle is dropped without
 * waiting.
 */
#include "platform/process/spawn.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

namespace tolvane::platform::process {
namespace {

namespace fs = std::filesystem;

class SpawnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep tests that run at the same time out of each other's
    // directory.
    dir_ = fs::temp_directory_path() /
           ("tolvane-spawn-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  static std::string read(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  fs::path dir_;
};

TEST_F(SpawnTest, GivesTheExitStatus) {
  // A child ends either with a code or by a signal, and the other field stays empty. In the last
  // case the shell sends SIGTERM to itself.
  struct Case {
    std::vector<std::string> arguments;
    ExitStatus expected;
  };
  const Case cases[] = {
      {{"-c", "exit 0"}, {.code = 0, .signal = std::nullopt}},
      {{"-c", "exit 3"}, {.code = 3, .signal = std::nullopt}},
      {{"-c", "kill -TERM $$"}, {.code = std::nullopt, .signal = SIGTERM}},
  };
  for (const Case& c : cases) {
    auto child = spawn("/bin/sh", c.arguments);
    ASSERT_TRUE(child.has_value()) << child.error().message();
    const ExitStatus status = child->wait();
    EXPECT_EQ(status.code, c.expected.code) << c.arguments[1];
    EXPECT_EQ(status.signal, c.expected.signal) << c.arguments[1];
    // An empty code does not compare equal to 0, so a child ended by a signal is expected to be no
    // success.
    EXPECT_EQ(status.success(), c.expected.code == 0);
    // The status must still be available after wait() has already collected it.
    EXPECT_TRUE(child->try_wait().has_value());
  }
}

TEST_F(SpawnTest, PassesArgumentsVerbatimWithoutAShell) {
  const fs::path out = dir_ / "argv.txt";
  // The program writes each argument it got on a line of its own.
  const std::vector<std::string> arguments = {
      "-c",         "import sys; open(sys.argv[1], 'w').write('\\n'.join(sys.argv[2:]))",
      out.string(), "-n",
      "--help",     "$HOME",
      "*",          "a b; echo injected",
      "`id`",       "'quoted'"};
  // Python sees "-c" as sys.argv[0] and the output path as sys.argv[1], so the script writes out
  // everything from "-n" on. A shell would have expanded $HOME, * and `id` or run the echo.
  auto child = spawn("python3", arguments);
  ASSERT_TRUE(child.has_value()) << child.error().message();
  EXPECT_TRUE(child->wait().success());
  EXPECT_EQ(read(out), "-n\n--help\n$HOME\n*\na b; echo injected\n`id`\n'quoted'");
}

TEST_F(SpawnTest, ReportsAProgramThatCannotStart) {
  // The failure must come from spawn itself, not as the exit status of a child that started and
  // then found no program.
  auto missing = spawn("tolvane-no-such-program", {});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
  EXPECT_FALSE(spawn("", {}).has_value());
}

TEST_F(SpawnTest, TheChildGetsNoOtherDescriptorOfOurs) {
  // Resolved first, because the link under /proc/self/fd that the child reads names the real path.
  const fs::path marker = fs::canonical(dir_) / "marker";
  std::ofstream(marker) << "x";
  // Opened without close-on-exec on purpose.
  const int fd = ::open(marker.c_str(), O_RDONLY);
  // Descriptors 0 to 2 are the standard streams, so a number among them would prove nothing.
  ASSERT_GE(fd, 3);
  const fs::path out = dir_ / "verdict.txt";
  // The script compares what the descriptor points to, not just whether its number is open, since
  // Python may have opened a file of its own under that number. The parent closes its copy after
  // the spawn, so it was there to be inherited.
  auto child = spawn("python3", {"-c",
                                 "import os, sys\n"
                                 "try: target = os.readlink('/proc/self/fd/' + sys.argv[2])\n"
                                 "except OSError: target = ''\n"
                                 "open(sys.argv[1], 'w').write("
                                 "'inherited' if target == sys.argv[3] else 'clean')",
                                 out.string(), std::to_string(fd), marker.string()});
  ::close(fd);
  ASSERT_TRUE(child.has_value());
  EXPECT_TRUE(child->wait().success());
  EXPECT_EQ(read(out), "clean");
}

TEST_F(SpawnTest, UnwaitedChildrenAreReaped) {
  pid_t pid = 0;
  {
    // The handle goes out of scope without a wait, and the pid is kept to look for the process
    // afterwards.
    auto child = spawn("true", {});
    ASSERT_TRUE(child.has_value());
    pid = child->pid();
  }
  // Nobody waits; once the program ended its process entry must go (no zombie).
  const fs::path entry = fs::path("/proc") / std::to_string(pid);
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // An ended process keeps its /proc entry until it is reaped, so the entry's disappearance shows
  // that this happened. The limit of ten seconds turns a zombie into a failure instead of an
  // endless loop.
  while (fs::exists(entry) && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(fs::exists(entry));
}

}  // namespace
}  // namespace tolvane::platform::process
