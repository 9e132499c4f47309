#pragma once

// Test support for cases that bind the PDF engine, which happens once per process: each runs in
// a child process of its own (death-test style, re-executed, so the parent's threads do not
// matter), and the child's exit code is the verdict. Also the engine stand-ins the tests build.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace tolvane::infrastructure::testing {

// A fixture whose death tests re-execute the test binary.
class PdfEngineChildTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Prints `why` on the child's standard error when `ok` is false; gives `ok`.
inline bool report(bool ok, const std::string& why) {
  if (!ok) std::fprintf(stderr, "%s\n", why.c_str());
  return ok;
}

// The stand-in engine library built with one behaviour ("lacking_ffldraw", "counting_init",
// "detecting_overlap"), by its canonical path.
inline std::filesystem::path pdfium_standin(const char* behaviour) {
  return std::filesystem::canonical(std::filesystem::path(TOLVANE_PDFIUM_STANDINS_DIR) /
                                    (std::string("libpdfium_standin_") + behaviour + ".so"));
}

}  // namespace tolvane::infrastructure::testing

// Runs the check in a child process, which passes when it exits 0.
#define EXPECT_IN_CHILD(...) \
  EXPECT_EXIT(std::_Exit((__VA_ARGS__) ? 0 : 1), ::testing::ExitedWithCode(0), "")
