#pragma once

// The clocks the benchmarks time by hand: the calling thread's CPU time and the steady wall
// clock, both in seconds.

#include <time.h>

#include <chrono>

namespace tolvane::bench {

inline double thread_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

inline double wall_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace tolvane::bench
