/*
 * Drives a PerfState through simulated frames on a hand-moved clock and checks what it counts,
 * samples and logs. Profiled holds the clock and the profiler; its frame() begins a frame, moves
 * the clock by the drawing time, ends the frame and marks the end, and the tests then read the
 * counters, the sample rings and the captured log. Counters and rings belong to a window of two
 * seconds, so the tests add up intervals to stay inside one or to close it. Percentiles, the ring
 * and the environment switches are checked directly, without frames.
 */
#include "ui/profiling/perf_state.hpp"

#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/logging/log_capture.hpp"
#include "platform/testing/scoped_env.hpp"

namespace tolvane::ui::profiling {
namespace {

using namespace std::chrono_literals;
using platform::logging::LogCapture;
using Clock = PerfState::Clock;

// The fractions show how the summary prints sizes: 1280.7 and 820.2 come out as 1280x820, cut off
// and not rounded.
constexpr PerfWindowFacts kWindow{1280.7F, 820.2F, 1.0F};

// A clock the test moves by hand, and a profiler on it.
struct Profiled {
  Clock::time_point now = Clock::time_point{} + 1000s;
  int repaints = 0;
  // Declared after now and repaints because its constructor can already ask for a repaint: built
  // earlier, it would touch members not yet initialised, and the counted repaint would be lost.
  PerfState perf;

  explicit Profiled(PerfSwitches switches = {true, false})
      : perf(switches, [this] { ++repaints; }, [this] { return now; }) {}

  // One frame that starts `interval` after the previous one and takes `ui` to draw.
  void frame(Clock::duration interval, Clock::duration ui = 1ms,
             std::optional<Clock::duration> root = std::nullopt) {
    now += interval;
    perf.begin_frame();
    if (root) perf.record_root(*root);
    now += ui;
    perf.end_frame(kWindow, 7);
    perf.mark_end();
    // Without the step back, frame(80ms) after a 1 ms draw would begin 81 ms after the previous
    // start.
    now -= ui;  // intervals are measured start to start
  }
};

std::string slow_line(const char* interval) {
  return std::string(" WARN tolvane::perf: slow frame ") + interval;
}

TEST(PerfState, IntervalsAroundTheSlowAndIdleThresholds) {
  struct Case {
    Clock::duration interval;
    bool slow;
    bool recorded;
    bool idle_gap;
  };
  // Both limits belong to the lower side: 60 ms is not yet slow, and 120 ms is slow but still
  // recorded. One microsecond beyond 120 ms makes an idle gap, which is neither recorded nor
  // counted as slow.
  const Case cases[]{
      {60ms, false, true, false},
      {60ms + 1us, true, true, false},
      {120ms, true, true, false},
      {120ms + 1us, false, false, true},
  };
  for (const Case& c : cases) {
    LogCapture log("tolvane::perf=trace");
    Profiled profiled;
    profiled.frame(1ms);  // no previous start: nothing measured
    EXPECT_TRUE(profiled.perf.frame_ms().samples().empty());
    profiled.frame(c.interval);
    const auto ms = std::chrono::duration<double, std::milli>(c.interval).count();
    EXPECT_EQ(profiled.perf.slow_frames(), c.slow ? 1u : 0u) << ms;
    EXPECT_EQ(profiled.perf.frame_ms().samples().size(), c.recorded ? 1u : 0u) << ms;
    EXPECT_EQ(profiled.perf.idle_gaps(), c.idle_gap ? 1u : 0u) << ms;
    EXPECT_EQ(log.count("slow frame"), c.slow ? 1u : 0u) << ms;
  }
}

TEST(PerfState, ASlowFrameLineNamesItsParts) {
  LogCapture log("tolvane::perf=trace");
  Profiled profiled;
  profiled.frame(1ms);
  // 70 ms after the last start; the previous pass ended 1 ms after its start.
  profiled.frame(70ms, 4ms, 2'340'000ns);
  // The outside part is 70 − 1 = 69 ms, from the last mark_end to this start. The root's 2.34 ms
  // is printed with one decimal, and the reader part is 0.0 because nothing was recorded for it.
  EXPECT_TRUE(log.contains(
      "slow frame 70ms: outside=69ms ui=4ms root=2.3ms reader=0.0ms"))
      << (log.lines().empty() ? "" : log.lines().back());
}

TEST(PerfState, TheThirteenthSlowFrameIsCountedNotWritten) {
  LogCapture log("tolvane::perf=trace");
  Profiled profiled;
  profiled.frame(1ms);
  for (int i = 0; i < 13; ++i) profiled.frame(80ms);
  EXPECT_EQ(profiled.perf.slow_frames(), 13u);
  EXPECT_EQ(log.count(slow_line("80ms")), 12u);
  // 13 × 80 ms = 1.04 s: the window closes at 2 s with the count.
  profiled.frame(1s);
  // Measured from creation, the last frame starts at 1 + 13 × 80 + 1000 = 2041 ms, past the
  // window's end. Its own 1 s interval is an idle gap, so the count stays at 13.
  EXPECT_EQ(log.count("13 slow frames (> 60ms) in the last interval"), 1u);
  EXPECT_EQ(profiled.perf.slow_frames(), 0u);
}

TEST(PerfState, AWindowOfExactlyTwoSecondsIsSummarised) {
  LogCapture log("tolvane::perf=trace");
  Profiled profiled;
  // Created at t; frames start at t + 100 ms ... ; each takes 1 ms, so the window's end is the
  // frame's end: 2 s exactly at the 20th frame.
  profiled.now -= 1ms;
  // With the clock set back by 1 ms, frame n ends n × 100 ms after creation: the 19th at 1900 ms,
  // still inside the window, the 20th at 2000 ms.
  for (int i = 0; i < 19; ++i) profiled.frame(100ms);
  EXPECT_EQ(log.count("frame interval"), 0u);
  profiled.frame(100ms);
  EXPECT_EQ(log.count("frame interval"), 1u);
  EXPECT_TRUE(profiled.perf.frame_ms().samples().empty());
}

TEST(PerfState, TheSummaryLine) {
  LogCapture log("tolvane::perf=trace");
  Profiled profiled;
  profiled.frame(1ms, 1ms, 1'500'000ns);
  profiled.frame(10ms, 1ms, 2'500'000ns);
  profiled.frame(20ms, 1ms, 3'000'000ns);
  profiled.frame(300ms);  // an idle gap
  profiled.perf.record_reader(4'250'000ns);
  profiled.frame(2s);  // another gap, and the window's end
  // The intervals kept are 10 and 20 ms; for two samples p50 lands on rank 0.5, which rounds up to
  // the larger. The root samples 1.5, 2.5 and 3.0 give rank 1 for p50 and 0.95 × 2 = 1.9, so rank
  // 2, for p95.
  EXPECT_TRUE(log.contains(
      " INFO tolvane::perf: frame interval p50=20.0ms p95=20.0ms max=20.0ms | root cpu "
      "p50=2.50ms p95=3.00ms | reader cpu p50=4.25ms p95=4.25ms | idle gaps=2 | "
      "pixels=1280x820 points_per_px=1.00 | pass=7"))
      << (log.lines().empty() ? "" : log.lines().back());
  // The next window counts its gaps from 0.
  EXPECT_EQ(profiled.perf.idle_gaps(), 0u);
  profiled.frame(200ms);
  profiled.frame(2s);
  // Both new intervals are above 120 ms, so this window also has two gaps but no interval samples:
  // its percentiles print as 0, and the search text matches one line per window.
  EXPECT_EQ(log.count("idle gaps=2 | pixels"), 2u);
  EXPECT_EQ(log.count("frame interval p50=0.0ms p95=0.0ms max=0.0ms | root cpu p50=0.00ms"), 1u);
}

// Warnings filtered out: frames are still counted and the window still closes. Info filtered:
// no summary, rings emptied all the same.
TEST(PerfState, FilteredLinesStillCloseTheWindow) {
  {
    LogCapture log("tolvane::perf=error");
    Profiled profiled;
    profiled.frame(1ms);
    profiled.frame(90ms);
    EXPECT_EQ(profiled.perf.slow_frames(), 1u);
    profiled.frame(2s);
    EXPECT_EQ(profiled.perf.slow_frames(), 0u);
    EXPECT_TRUE(profiled.perf.frame_ms().samples().empty());
    EXPECT_TRUE(log.lines().empty());
  }
}

TEST(PerfState, The241stSampleDropsTheOldest) {
  SampleRing ring;
  for (int i = 0; i < 240; ++i) ring.push(static_cast<float>(i));
  EXPECT_EQ(ring.samples().size(), 240u);
  EXPECT_EQ(ring.samples().front(), 0.0F);
  const float* storage = ring.samples().data();
  ring.push(240.0F);
  ASSERT_EQ(ring.samples().size(), 240u);
  EXPECT_EQ(ring.samples().front(), 1.0F);
  EXPECT_EQ(ring.samples().back(), 240.0F);
  EXPECT_EQ(ring.samples().data(), storage) << "no reallocation";
}

TEST(Percentile, RanksAsTheTableSays) {
  std::vector<float> many;
  for (int i = 239; i >= 0; --i) many.push_back(static_cast<float>(i));  // unsorted
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::vector<float> samples;
    float p;
    float expected;
  };
  // The rank is p × (n − 1), rounded: for 240 samples 0.5 gives 119.5 and so 120, 0.95 gives
  // 227.05 and so 227. A p below 0 or NaN counts as 0 and gives the smallest sample; no samples
  // give 0.
  const std::vector<Case> cases{
      {{}, 0.5F, 0.0F},
      {{7.0F}, 0.0F, 7.0F},
      {{7.0F}, 0.5F, 7.0F},
      {{7.0F}, 1.0F, 7.0F},
      {{3.0F, 1.0F}, 0.5F, 3.0F},  // 0.5 rounds away from zero: the larger
      {{3.0F, 1.0F}, 0.0F, 1.0F},
      {many, 0.5F, 120.0F},
      {many, 0.95F, 227.0F},
      {many, 1.0F, 239.0F},
      {{5.0F, 2.0F, 9.0F}, -1.0F, 2.0F},
      {{5.0F, 2.0F, 9.0F}, nan, 2.0F},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(percentile(c.samples, c.p), c.expected) << c.samples.size() << " at " << c.p;
  }
}

TEST(PerfSwitches, OnlyExactlyOneSwitchesOn) {
  struct Case {
    std::optional<std::string> value;
    bool on;
  };
  const Case cases[]{{"1", true},     {"true", false}, {"01", false},
                     {"1 ", false},   {"", false},     {std::nullopt, false}};
  for (const Case& c : cases) {
    platform::testing::ScopedEnv env;
    env.set("TOLVANE_PROFILE", c.value);
    env.set("TOLVANE_PROFILE_CONTINUOUS", c.value);
    const PerfSwitches switches = PerfSwitches::from_environment();
    EXPECT_EQ(switches.profiling, c.on) << c.value.value_or("(unset)");
    EXPECT_EQ(switches.continuous_repaint, c.on) << c.value.value_or("(unset)");
  }
}

TEST(PerfState, TheContinuousSwitchRepaints) {
  {
    // Alone: one repaint at creation, none per frame, nothing measured.
    Profiled profiled(PerfSwitches{false, true});
    EXPECT_EQ(profiled.repaints, 1);
    for (int i = 0; i < 5; ++i) profiled.frame(16ms);
    EXPECT_EQ(profiled.repaints, 1);
    EXPECT_TRUE(profiled.perf.frame_ms().samples().empty());
  }
  {
    Profiled profiled(PerfSwitches{true, true});
    for (int i = 0; i < 5; ++i) profiled.frame(16ms);
    EXPECT_EQ(profiled.repaints, 6);
  }
  {
    Profiled profiled(PerfSwitches{true, false});
    for (int i = 0; i < 5; ++i) profiled.frame(16ms);
    EXPECT_EQ(profiled.repaints, 0);
  }
}

TEST(PerfState, OffMeasuresAndWritesNothing) {
  // Captured at trace level, so the zero count at the end comes from the switch and not from a log
  // filter.
  LogCapture log("trace");
  Profiled profiled(PerfSwitches{false, false});
  profiled.frame(1ms);
  profiled.frame(90ms, 1ms, 5ms);
  profiled.perf.record_reader(5ms);
  profiled.frame(3s);
  EXPECT_TRUE(profiled.perf.frame_ms().samples().empty());
  EXPECT_TRUE(profiled.perf.root_ms().samples().empty());
  EXPECT_TRUE(profiled.perf.reader_ms().samples().empty());
  EXPECT_EQ(profiled.perf.slow_frames(), 0u);
  EXPECT_EQ(log.count("tolvane::perf"), 0u);
}

}  // namespace
}  // namespace tolvane::ui::profiling
