/*
 * Tests opening a folder through xdg-open, with a script in its place. The script records its
 * arguments, which shows the exact path that the program received. The plain call reports a
 * missing path or a program that cannot start. The watched call also waits for a limited time and
 * turns an early failing exit of the program into an error, and for that test the script is
 * replaced by one that exits or sleeps.
 */
#include "platform/process/open_in_explorer.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/testing/scoped_env.hpp"
#include "platform/testing/temp_dir.hpp"

namespace tolvane::platform::process {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A stand-in `xdg-open`, first on PATH, that records its arguments.
class ExplorerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(bin());
    const fs::path stub = bin() / "xdg-open";
    // The count and arguments are collected under a temporary name and renamed last, so recorded()
    // cannot read a half-written file.
    std::ofstream(stub) << "#!/bin/sh\n"
                           "printf '%s\\n' \"$#\" > '"
                        << record().string()
                        << ".tmp'\n"
                           "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '"
                        << record().string()
                        << ".tmp'; done\n"
                           "mv '"
                        << record().string() << ".tmp' '" << record().string() << "'\n";
    fs::permissions(stub, fs::perms::owner_all);
    // The script's directory comes first so that it is found before a real xdg-open. The rest of
    // PATH is kept because the script needs mv.
    env_.set("PATH", bin().string() + ":" + std::getenv("PATH"));
  }

  fs::path bin() const { return dir_.path() / "bin"; }
  fs::path record() const { return dir_.path() / "record.txt"; }

  // The stub's lines: the argument count, then each argument.
  std::vector<std::string> recorded() const {
    // The program is not waited for by the plain call, so the record may come later: this polls
    // for up to ten seconds. It then removes the record, so that a second call in the same test
    // waits for its own.
    for (int i = 0; i < 200 && !fs::exists(record()); ++i) std::this_thread::sleep_for(50ms);
    std::ifstream in(record());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    fs::remove(record());
    return lines;
  }

  platform::testing::TempDir dir_;
  platform::testing::ScopedEnv env_;
};

TEST_F(ExplorerTest, StartsXdgOpenWithTheAbsolutePathAsItsOneArgument) {
  // A legal folder name full of characters that a shell would split, expand or run. It must arrive
  // as one unchanged argument.
  const fs::path odd = dir_.path() / "a b 'c' $(touch pwned) *";
  fs::create_directory(odd);
  ASSERT_TRUE(open_in_explorer(odd.string()).has_value());
  EXPECT_EQ(recorded(), (std::vector<std::string>{"1", odd.string()}));

  // A relative name that looks like an option reaches the program as an absolute path.
  fs::create_directory(dir_.path() / "-n");
  // The working directory belongs to the whole process, so it is put back before the first
  // assertion that could leave the test early.
  const fs::path before = fs::current_path();
  fs::current_path(dir_.path());
  // Asked from the system after the change, not built from dir_, because the two can differ if the
  // temporary directory is reached through a symbolic link.
  const fs::path expected = fs::current_path() / "-n";
  auto opened = open_in_explorer("-n");
  fs::current_path(before);
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  EXPECT_EQ(recorded(), (std::vector<std::string>{"1", expected.string()}));
  EXPECT_FALSE(fs::exists(dir_.path() / "pwned"));
}

using Kind = OpenFolderError::Kind;
const std::unexpected<OpenFolderError> kMissing(OpenFolderError{Kind::kPathMissing, {}});

// A missing path is found before anything is started and carries no system text. A program that
// cannot be started carries the system's reason, which message() appends to its own.
TEST_F(ExplorerTest, FailuresAreKindsWithTheSystemsCause) {
  EXPECT_EQ(open_in_explorer((dir_.path() / "missing").string()), kMissing);
  EXPECT_EQ(open_in_explorer(""), kMissing);
  // Time for a wrongly started script to leave its record.
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(fs::exists(record())) << "the program was started for a missing path";

  env_.set("PATH", (dir_.path() / "nowhere").string());
  const auto failed = open_in_explorer(dir_.path().string());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), (OpenFolderError{Kind::kCannotStart, "No such file or directory"}));
  EXPECT_EQ(failed.error().message(), "Failed to open folder: No such file or directory");
}

TEST_F(ExplorerTest, WatchedAnEarlyFailureOfTheProgramIsTheFailure) {
  const fs::path stub = bin() / "xdg-open";
  // Exit status 3, with which xdg-open says that it found no tool to open with, has a kind of its
  // own. Another failing status is passed on as text, so "exit 4" gives "4". A zero status and a
  // program still running when the watch ends both count as success.
  const struct {
    const char* script;
    std::expected<void, OpenFolderError> result;
  } cases[] = {
      {"exit 3", std::unexpected(OpenFolderError{Kind::kNoProgram, {}})},
      {"exit 4", std::unexpected(OpenFolderError{Kind::kProgramFailed, "4"})},
      {"exit 0", {}},
      // A file manager that stays open past the watch.
      {"sleep 5", {}},
  };
  for (const auto& c : cases) {
    std::ofstream(stub) << "#!/bin/sh\n" << c.script << "\n";
    fs::permissions(stub, fs::perms::owner_all);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(open_in_explorer_watched(dir_.path().string()), c.result) << c.script;
    // The call may take the watch time and a second of slack, so it must not wait for a program
    // that stays open.
    EXPECT_LT(std::chrono::steady_clock::now() - started, kExplorerWatch + 1s) << c.script;
  }
  EXPECT_EQ(open_in_explorer_watched((dir_.path() / "missing").string()), kMissing);
}

}  // namespace
}  // namespace tolvane::platform::process
