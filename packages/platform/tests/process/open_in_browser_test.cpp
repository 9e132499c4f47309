/*
 * Tests opening a web address through xdg-open, with a script in its place. The script records its
 * arguments in a file, and the tests wait for that file to see what was started, or check that it
 * stays absent. Failures to start are checked on the returned value.
 */
#include "platform/process/open_in_browser.hpp"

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

// A stand-in `xdg-open`, first on PATH, that records its arguments: their count, then each.
class BrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(dir_.path() / "bin");
    const fs::path stub = dir_.path() / "bin" / "xdg-open";
    const std::string record = record_path().string();
    // The script writes to a temporary name and renames it at the end, so once record.txt exists
    // it is complete.
    std::ofstream(stub) << "#!/bin/sh\n"
                        << "{ printf '%s\\n' \"$#\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > '"
                        << record << ".tmp'\nmv '" << record << ".tmp' '" << record << "'\n";
    fs::permissions(stub, fs::perms::owner_all);
    // The old PATH stays behind the new directory because the script itself needs mv.
    env_.set("PATH", (dir_.path() / "bin").string() + ":" + std::getenv("PATH"));
  }

  fs::path record_path() const { return dir_.path() / "record.txt"; }
  // The opened program runs on after the call returns, so this waits up to 200 times 50 ms, ten
  // seconds, for the record. Removing it afterwards lets the next check see new records only.
  std::vector<std::string> recorded() const {
    for (int i = 0; i < 200 && !fs::exists(record_path()); ++i) std::this_thread::sleep_for(50ms);
    std::ifstream in(record_path());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    fs::remove(record_path());
    return lines;
  }

  platform::testing::TempDir dir_;
  platform::testing::ScopedEnv env_;
};

TEST_F(BrowserTest, OpensHttpsAddressesAsTheOneArgumentAndRefusesTheRest) {
  // The space, quotes and $( ) would be split or expanded by a shell. A recorded count of 1 and
  // the unchanged text show that none came between.
  const std::string address = "https://tolvane.invalid/a b?q='x'&r=$(touch pwned)";
  ASSERT_TRUE(open_in_browser(address).has_value());
  EXPECT_EQ(recorded(), (std::vector<std::string>{"1", address}));

  for (const char* refused : {"http://tolvane.invalid/", "file:///etc/passwd", "-n", "",
                              "https://", "HTTPS://x", "javascript:alert(1)"}) {
    SCOPED_TRACE(refused);
    EXPECT_EQ(open_in_browser(refused), std::unexpected(std::string("Not an https address")));
  }
  // Gives a wrongly started script time to leave its record before its absence is checked.
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(fs::exists(record_path())) << "a refused address started the program";
  EXPECT_FALSE(fs::exists(dir_.path() / "pwned"));

  // A PATH with no xdg-open on it: the failure to start must come back from the call itself, with
  // the system's reason.
  env_.set("PATH", (dir_.path() / "nowhere").string());
  EXPECT_EQ(open_in_browser("https://tolvane.invalid/"),
            std::unexpected(std::string("Failed to open browser: No such file or directory")));
}

}  // namespace
}  // namespace tolvane::platform::process
