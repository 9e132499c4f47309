/*
 * Measures the main window's frames and logs slow ones and periodic percentiles. Each frame runs
 * `begin_frame`, then the record calls, then `end_frame` and `mark_end`: the begin times give the
 * interval, and the previous end mark gives the time spent outside the passes. Samples collect in
 * three rings until `end_frame` finds the window over, writes the summary and starts a new window.
 * The clock is passed in, so time can be driven by hand.
 */
#include "ui/profiling/perf_state.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <cstdlib>
#include <limits>

#include "platform/logging/log.hpp"

namespace tolvane::ui::profiling {
namespace {

using platform::logging::Level;

bool switch_on(std::string_view variable) {
  // `getenv` needs a terminated string, which a view doesn't promise, hence the copy.
  const char* value = std::getenv(std::string(variable).c_str());
  return value != nullptr && std::string_view(value) == "1";
}

// Truncated toward zero, saturating; not-a-number gives 0.
std::int32_t to_int32(float value) {
  if (std::isnan(value)) return 0;
  // The largest int32 has no exact float and rounds up to 2147483648, which is already out of
  // range; `>=` therefore catches it before the cast, which would be undefined.
  if (value >= static_cast<float>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  if (value <= static_cast<float>(std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  return static_cast<std::int32_t>(value);
}

}  // namespace

PerfSwitches PerfSwitches::from_environment() {
  return {switch_on(kProfileVariable), switch_on(kProfileContinuousVariable)};
}

void SampleRing::push(float sample) {
  // Erasing at the front shifts the rest down, which keeps the samples contiguous and in order for
  // the span that `samples` returns.
  if (samples_.size() == kCapacity) samples_.erase(samples_.begin());
  samples_.push_back(sample);
}

float percentile(std::span<const float> samples, float p) {
  if (samples.empty()) return 0;
  std::vector<float> sorted(samples.begin(), samples.end());
  // Plain `<` isn't a valid sort order once a not-a-number is present; `strong_order` ranks every
  // float.
  std::ranges::sort(sorted, [](float a, float b) { return std::strong_order(a, b) < 0; });
  // With 240 samples and p = 0.95 this is 0.95 × 239 = 227.05, so index 227.
  const float index = std::round(p * static_cast<float>(sorted.size() - 1));
  // The negated test also sends a not-a-number index to the front, before the cast to an unsigned
  // type.
  if (!(index > 0)) return sorted.front();
  return sorted[std::min(static_cast<std::size_t>(index), sorted.size() - 1)];
}

float to_milliseconds(std::chrono::nanoseconds duration) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
  const auto nanoseconds = duration - seconds;
  return (static_cast<float>(seconds.count()) +
          static_cast<float>(nanoseconds.count()) / 1'000'000'000.0F) *
         1000.0F;
}

PerfState::PerfState(PerfSwitches switches, std::function<void()> request_repaint, Now now)
    : switches_(switches), request_repaint_(std::move(request_repaint)), now_(std::move(now)) {
  if (switches_.continuous_repaint && request_repaint_) request_repaint_();
  window_start_ = now_();
  frame_start_ = window_start_;
}

void PerfState::begin_frame() {
  if (!switches_.profiling) return;
  if (switches_.continuous_repaint && request_repaint_) request_repaint_();
  const Clock::time_point now = now_();
  frame_start_ = now;
  // Zero until the first `mark_end`, as there is no earlier end to measure from.
  outside_time_ = last_end_ ? now - *last_end_ : Clock::duration{};
  if (last_begin_) {
    const float interval = to_milliseconds(now - *last_begin_);
    last_interval_ms_ = interval;
    // Long pauses are counted but kept out of the ring, so waiting without repaints doesn't
    // distort the percentiles. An interval of exactly 120 ms is still a sample.
    if (interval > kIdleGapMs) {
      ++idle_gaps_;
    } else {
      frame_ms_.push(interval);
    }
  } else {
    last_interval_ms_ = 0;
  }
  last_begin_ = now;
}

void PerfState::record_root(std::chrono::nanoseconds duration) {
  if (!switches_.profiling) return;
  last_root_ms_ = to_milliseconds(duration);
  root_ms_.push(last_root_ms_);
}

void PerfState::record_reader(std::chrono::nanoseconds duration) {
  if (!switches_.profiling) return;
  last_reader_ms_ = to_milliseconds(duration);
  reader_ms_.push(last_reader_ms_);
}

void PerfState::end_frame(const PerfWindowFacts& window, std::uint64_t pass) {
  if (!switches_.profiling) return;
  const Clock::time_point now = now_();
  const float ui_ms = to_milliseconds(now - frame_start_);
  if (last_interval_ms_ > kSlowFrameMs && last_interval_ms_ <= kIdleGapMs) {
    // Counted even past the line limit, so the count logged at the window's end covers every slow
    // frame.
    ++slow_frames_;
    if (slow_frames_ <= kSlowFrameLinesPerWindow) {
      platform::logging::log_warn(
          kPerfLogTarget, "slow frame {:.0f}ms: outside={:.0f}ms ui={:.0f}ms root={:.1f}ms reader={:.1f}ms",
          last_interval_ms_, to_milliseconds(outside_time_), ui_ms, last_root_ms_,
          last_reader_ms_);
    }
  }
  // Checked only when a frame ends, so a window lasts longer than two seconds when frames are
  // sparse.
  if (now - window_start_ < kSummaryWindow) return;
  if (slow_frames_ > 0) {
    platform::logging::log_warn(kPerfLogTarget, "{} slow frames (> {}ms) in the last interval",
                                slow_frames_, static_cast<int>(kSlowFrameMs));
  }
  // Each percentile copies and sorts its samples, work that is skipped when the line wouldn't be
  // logged. The resets below happen either way; `last_begin_` and `last_end_` are kept, so the
  // next frame still has an interval.
  if (platform::logging::enabled(Level::Info, kPerfLogTarget)) write_summary(window, pass);
  idle_gaps_ = 0;
  slow_frames_ = 0;
  window_start_ = now;
  frame_ms_.clear();
  root_ms_.clear();
  reader_ms_.clear();
}

void PerfState::write_summary(const PerfWindowFacts& window, std::uint64_t pass) const {
  const auto frames = frame_ms_.samples();
  const auto roots = root_ms_.samples();
  const auto readers = reader_ms_.samples();
  platform::logging::log_info(
      kPerfLogTarget,
      "frame interval p50={:.1f}ms p95={:.1f}ms max={:.1f}ms | root cpu p50={:.2f}ms "
      "p95={:.2f}ms | reader cpu p50={:.2f}ms p95={:.2f}ms | idle gaps={} | pixels={}x{} "
      "points_per_px={:.2f} | pass={}",
      percentile(frames, 0.5F), percentile(frames, 0.95F), percentile(frames, 1.0F),
      percentile(roots, 0.5F), percentile(roots, 0.95F), percentile(readers, 0.5F),
      percentile(readers, 0.95F), idle_gaps_, to_int32(window.width), to_int32(window.height),
      window.pixels_per_point, pass);
}

void PerfState::mark_end() {
  if (!switches_.profiling) return;
  // Reads the clock afresh, so time `end_frame` spent logging counts neither as ui nor as outside.
  last_end_ = now_();
}

}  // namespace tolvane::ui::profiling
