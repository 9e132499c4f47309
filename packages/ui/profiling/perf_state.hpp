#pragma once

// `PerfState`: frame profiling of the main window, off unless `TOLVANE_PROFILE` is exactly "1".
// When on, each frame's interval, the time of its library pass and the drawing time of each
// reader are collected; slow frames (an interval over 60 ms and at most 120 ms) are written as
// warnings, at most 12 in a window, and at the end of every window of at least 2 seconds their
// count and a line of percentiles, all under the target "tolvane::perf".
// `TOLVANE_PROFILE_CONTINUOUS` exactly "1" asks for a frame every frame while profiling is on;
// alone it asks for one frame at creation.
//
// UI thread only; no locks. When profiling is off every operation returns at once.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tolvane::ui::profiling {

inline constexpr std::string_view kPerfLogTarget = "tolvane::perf";
inline constexpr std::string_view kProfileVariable = "TOLVANE_PROFILE";
inline constexpr std::string_view kProfileContinuousVariable = "TOLVANE_PROFILE_CONTINUOUS";

struct PerfSwitches {
  bool profiling = false;
  bool continuous_repaint = false;

  // Each switch is on only when its variable holds exactly "1".
  [[nodiscard]] static PerfSwitches from_environment();
};

// The main window as the summary line reports it.
struct PerfWindowFacts {
  // The screen rectangle's size in the GUI context's units.
  float width = 0;
  float height = 0;
  float pixels_per_point = 1;
};

// The latest samples in arrival order, at most `kCapacity`; reserved once, so a push never
// allocates.
class SampleRing {
 public:
  static constexpr std::size_t kCapacity = 240;

  SampleRing() { samples_.reserve(kCapacity); }
  // Drops the oldest first when full.
  void push(float sample);
  void clear() noexcept { samples_.clear(); }
  [[nodiscard]] std::span<const float> samples() const noexcept { return samples_; }

 private:
  std::vector<float> samples_;
};

// The sample at rank `p` (0 to 1) of `samples`: sorted ascending, index p × (count − 1) rounded
// half away from zero; 0 for no samples.
[[nodiscard]] float percentile(std::span<const float> samples, float p);

// Milliseconds of `duration` in 32-bit floating point, as (seconds + nanoseconds / 1e9) × 1000.
[[nodiscard]] float to_milliseconds(std::chrono::nanoseconds duration);

class PerfState {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;

  static constexpr float kSlowFrameMs = 60.0F;
  static constexpr float kIdleGapMs = 120.0F;
  static constexpr std::uint32_t kSlowFrameLinesPerWindow = 12;
  static constexpr Clock::duration kSummaryWindow = std::chrono::seconds(2);

  // `request_repaint` asks the main window for a frame now. With the continuous switch on it is
  // called once here.
  PerfState(PerfSwitches switches, std::function<void()> request_repaint, Now now = Clock::now);

  [[nodiscard]] bool profiling_enabled() const noexcept { return switches_.profiling; }

  // The start of a frame pass: the interval since the previous one.
  void begin_frame();
  void record_root(std::chrono::nanoseconds duration);
  void record_reader(std::chrono::nanoseconds duration);
  // The end of a frame pass: a slow-frame warning, and the summary once the window is over.
  // `pass`: the runner's count of frames completed for the main window.
  void end_frame(const PerfWindowFacts& window, std::uint64_t pass);
  // Right after `end_frame`: where the time outside the frame passes starts.
  void mark_end();

  [[nodiscard]] const SampleRing& frame_ms() const noexcept { return frame_ms_; }
  [[nodiscard]] const SampleRing& root_ms() const noexcept { return root_ms_; }
  [[nodiscard]] const SampleRing& reader_ms() const noexcept { return reader_ms_; }
  [[nodiscard]] std::uint32_t slow_frames() const noexcept { return slow_frames_; }
  [[nodiscard]] std::uint32_t idle_gaps() const noexcept { return idle_gaps_; }

 private:
  void write_summary(const PerfWindowFacts& window, std::uint64_t pass) const;

  PerfSwitches switches_;
  std::function<void()> request_repaint_;
  Now now_;
  SampleRing frame_ms_;
  SampleRing root_ms_;
  SampleRing reader_ms_;
  Clock::time_point window_start_;
  Clock::time_point frame_start_;
  Clock::duration outside_time_{};
  std::optional<Clock::time_point> last_begin_;
  std::optional<Clock::time_point> last_end_;
  std::uint32_t idle_gaps_ = 0;
  std::uint32_t slow_frames_ = 0;
  float last_interval_ms_ = 0;
  float last_root_ms_ = 0;
  float last_reader_ms_ = 0;
};

}  // namespace tolvane::ui::profiling
