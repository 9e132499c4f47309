/*
 * Checks the engine warm-up in three parts: the small PDF it builds, the way it prints elapsed
 * time, and its behaviour in a process. The first two are plain comparisons. The process tests run
 * in child processes, so that each begins with no warm-up started and can end by exiting. One
 * child starts the warm-up twice and expects a single log line, and the others exit while it may
 * still be running.
 */
#include "infrastructure/pdf/warmup.hpp"

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "infrastructure/testing/pdf_registry.hpp"
#include "platform/logging/log_capture.hpp"

namespace tolvane::infrastructure::pdf {
namespace {

using namespace std::chrono_literals;

TEST(PdfWarmup, ProbeDocumentIsByteExact) {
  // The offsets in the text have to match the bytes: the header line takes 9, so object 1 starts
  // at 9. The table starts at 186, and its two heading lines take 9 more, which puts the first
  // entry at 195.
  const std::string expected =
      "%PDF-1.4\n"
      "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
      "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n"
      "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>\nendobj\n"
      "xref\n0 4\n"
      "0000000000 65535 f \n0000000009 00000 n \n0000000058 00000 n \n0000000115 00000 n \n"
      "trailer\n<< /Size 4 /Root 1 0 R >>\nstartxref\n186\n%%EOF\n";
  const std::vector<std::uint8_t> probe = build_probe_pdf();
  EXPECT_EQ(probe.size(), 329u);
  EXPECT_EQ(std::string(probe.begin(), probe.end()), expected);
  // Every cross-reference entry is 20 bytes, from offset 195 on.
  const std::string text(probe.begin(), probe.end());
  for (std::size_t entry = 195; entry < 275; entry += 20) EXPECT_EQ(text[entry + 19], '\n');
}

TEST(PdfWarmup, ElapsedTimeIsWrittenInTheLargestWholeUnit) {
  using std::chrono::nanoseconds;
  // Trailing zeros are dropped and no digits are rounded away: 48210500 ns is 48.2105 ms. Seconds
  // are the largest unit, so 61 s does not turn into minutes.
  const std::pair<long long, const char*> cases[] = {
      {48210500, "48.2105ms"}, {1500000000, "1.5s"}, {2000000000, "2s"}, {999, "999ns"},
      {1000, "1µs"},           {1234, "1.234µs"},    {0, "0ns"},         {1000001, "1.000001ms"},
      {61000000000, "61s"}};
  for (const auto& [ns, text] : cases) EXPECT_EQ(format_elapsed(nanoseconds(ns)), text) << ns;
}

class PdfWarmupProcess : public ::testing::Test {
 protected:
  // In this style the child runs the test program afresh instead of continuing from a fork, so it
  // inherits no threads or earlier warm-up.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Waits up to 30 s for the warm-up's line; then a little longer, in case a second one follows.
bool warm_up_twice_logs_once() {
  // The capture has to exist before the first start, or a fast warm-up could log its line unseen.
  platform::logging::LogCapture debug("debug");
  start_pdfium_warmup();
  start_pdfium_warmup();
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (debug.count("pdfium warm-up finished in ") == 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  std::this_thread::sleep_for(100ms);
  bool only_debug = true;
  for (const std::string& line : debug.lines())
    only_debug = only_debug && line.rfind("DEBUG", 0) == 0;
  if (!only_debug || debug.count("pdfium warm-up finished in ") != 1) {
    for (const std::string& line : debug.lines()) std::fprintf(stderr, "%s\n", line.c_str());
    return false;
  }
  // Linux keeps at most 15 characters of a thread name, which is the length of this one. The
  // warm-up's thread must be gone by now.
  return testing::threads_named("tolvane-pdf-war") == 0;
}

TEST_F(PdfWarmupProcess, TwoStartsRunOneWarmUpThatLogsOnceAtDebug) {
  // _Exit skips exit handlers and static destructors, so the result depends on the function alone.
  // The next test uses std::exit because it wants them to run.
  EXPECT_EXIT(std::_Exit(warm_up_twice_logs_once() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

TEST_F(PdfWarmupProcess, AProcessThatExitsRightAfterStartingItEndsCleanly) {
  // How far the warm-up has got when the process exits varies from run to run, so ten runs cover
  // more of the possible timings.
  for (int run = 0; run < 10; ++run) {
    EXPECT_EXIT(
        {
          start_pdfium_warmup();
          std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace
}  // namespace tolvane::infrastructure::pdf
